// Serves the production build (ui/dist) on 127.0.0.1 the way the launcher serves its embedded
// copy: the whole folder is read into a table once, requests are resolved with the launcher's
// fallback rules, and every HTML answer carries the Content-Security-Policy built from
// ui/csp.json, the file the launcher's own table is generated from.

import { readdirSync, readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { dirname, join, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";

const uiDir = join(dirname(fileURLToPath(import.meta.url)), "..");
export const distDir = join(uiDir, "dist");
export const cspFile = join(uiDir, "csp.json");

const mimeTypes: Record<string, string> = {
  ".html": "text/html",
  ".htm": "text/html",
  ".js": "text/javascript",
  ".mjs": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".ttf": "font/ttf",
  ".otf": "font/otf",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".svg": "image/svg+xml",
  ".ico": "image/x-icon",
  ".webp": "image/webp",
  ".txt": "text/plain",
};

export function mimeTypeFor(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return (dot >= 0 && mimeTypes[name.slice(dot)]) || "application/octet-stream";
}

/** The header value, directives in key order as the launcher's generator writes them. */
export function contentSecurityPolicy(file = cspFile): string {
  const policy = JSON.parse(readFileSync(file, "utf8")) as Record<string, string[]>;
  return Object.keys(policy)
    .sort()
    .map((name) => [name, ...(policy[name] ?? [])].join(" "))
    .join("; ");
}

function readTable(root: string): Map<string, Buffer> {
  const table = new Map<string, Buffer>();
  for (const entry of readdirSync(root, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const full = join(entry.parentPath, entry.name);
    table.set("/" + relative(root, full).split(sep).join("/"), readFileSync(full));
  }
  if (!table.has("/index.html")) {
    throw new Error(`${root} has no index.html: run "vite build" first`);
  }
  return table;
}

/** The launcher's lookup: the path, path + ".html", path + "/index.html", else the document. */
export function resolvePath(table: ReadonlyMap<string, unknown>, requestPath: string): string {
  let path = requestPath.split(/[?#]/, 1)[0] ?? "";
  if (path === "" || path === "/") return "/index.html";
  if (!path.startsWith("/")) path = "/" + path;
  for (const candidate of [path, path + ".html", path + "/index.html"]) {
    if (table.has(candidate)) return candidate;
  }
  return "/index.html";
}

export interface PageServer {
  /** The origin, e.g. "http://127.0.0.1:41234", without a trailing slash. */
  url: string;
  policy: string;
  close(): Promise<void>;
}

export async function startPageServer(root = distDir): Promise<PageServer> {
  const table = readTable(root);
  const policy = contentSecurityPolicy();
  const server: Server = createServer((request, response) => {
    const path = resolvePath(table, request.url ?? "/");
    const body = table.get(path) ?? Buffer.alloc(0);
    const type = mimeTypeFor(path);
    const headers: Record<string, string> = { "Content-Type": type, "Cache-Control": "no-store" };
    if (type === "text/html") headers["Content-Security-Policy"] = policy;
    response.writeHead(200, headers);
    response.end(request.method === "HEAD" ? undefined : body);
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve());
  });
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    policy,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
