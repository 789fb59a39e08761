import { useEffect, useState } from "react";
import { invoke } from "./bridge.ts";

// A stand-in page: it proves the round trip to the core by showing the launcher's version.
export default function App() {
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    let mounted = true;
    invoke<string>("launcher_version").then(
      (v) => {
        if (mounted) setVersion(v);
      },
      (error: string) => {
        console.warn("launcher version unavailable:", error);
      },
    );
    return () => {
      mounted = false;
    };
  }, []);

  return (
    <main aria-label="Zorvane launcher">
      <h1>Zorvane</h1>
      <p data-name="stamp">{version === null ? "" : `LAUNCHER ${version}`}</p>
    </main>
  );
}
