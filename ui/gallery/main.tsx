import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Gallery } from "./Gallery";
import "./gallery.css";

const root = document.getElementById("root");
if (!root) throw new Error('the document has no element with id "root"');
createRoot(root).render(
  <StrictMode>
    <Gallery scene={new URLSearchParams(window.location.search).get("scene") ?? "all"} />
  </StrictMode>,
);
