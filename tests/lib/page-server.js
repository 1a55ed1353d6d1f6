// A tiny static HTTP server for the configured page (<build>/page), so browser tests open the page
// as a plain web page on 127.0.0.1 (port chosen by the system).
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const BUILD = path.resolve(ROOT, process.env.KOVRIX_BUILD_DIR || 'build');
const PAGE_DIR = path.join(BUILD, 'page');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
};

// The service addresses the configured page points at (ORIGIN, SHOUTCAST), read from
// <build>/page/app/core.js; originPort/streamPort are set when they are loopback addresses a local stand-in can serve.
function builtPageConstants(root = PAGE_DIR) {
  const text = fs.readFileSync(path.join(root, 'app', 'core.js'), 'utf8');
  const constant = (name) => {
    const m = new RegExp(`const ${name} = '([^']*)'`).exec(text);
    if (!m) throw new Error(`app/core.js has no ${name}`);
    return m[1];
  };
  const loopbackPort = (u) => (/^http:\/\/127\.0\.0\.1:\d+$/.test(u) ? Number(new URL(u).port) : null);
  const origin = constant('ORIGIN');
  const streamServer = constant('SHOUTCAST');
  return { origin, streamServer, originPort: loopbackPort(origin), streamPort: loopbackPort(streamServer) };
}

// The service addresses in the page's core and cover modules, or in the one script the build joined
// them into (which declares them with `var` and double quotes), replaced by those of `service`.
function pointAt(text, service) {
  // `head` is what comes between the name and the quoted address.
  const set = (t, name, head, value) =>
    t.replace(new RegExp(`\\b(const|var) ${name} = ${head}(['"])[^'"]*\\2`), (m, kind, q) => `${kind} ${name} = ${head.replace(/\\/g, '')}${q}${value}${q}`);
  let out = set(text, 'ORIGIN', '', service.origin);
  out = set(out, 'SHOUTCAST', '', service.streamServer);
  return set(out, 'ORIGIN_DEFAULT', 'String\\(', service.origin);
}

// The markup's own content security policy names the service the build configured: the same
// policy for `service` instead.
function policyFor(html, service, root = PAGE_DIR) {
  const built = builtPageConstants(root);
  return html.replace(/(<meta http-equiv="Content-Security-Policy" content=")([^"]*)"/, (m, head, policy) =>
    head + policy.split(built.origin).join(service.origin).split(built.streamServer).join(service.streamServer) + '"');
}

// startPageServer({ root, service }) -> { url, port, root, close() }
//   service: { origin, streamServer } serves the page's core module (and the cover module, which only
//   lets covers of its origin through) pointing at another service (a stand-in on ports of its own) instead of the
//   addresses the build configured; everything else is as built.
function startPageServer({ root = PAGE_DIR, service } = {}) {
  const base = path.resolve(root);
  if (!fs.existsSync(path.join(base, 'index.html'))) {
    return Promise.reject(new Error(`${base}/index.html is missing: configure the build first`));
  }
  const server = http.createServer((req, res) => {
    let rel;
    try {
      rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    } catch (_) {
      res.writeHead(400).end();
      return;
    }
    if (rel === '/') rel = '/index.html';
    const file = path.resolve(base, '.' + rel);
    if (!file.startsWith(base + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
      return;
    }
    let body = fs.readFileSync(file);
    if (service && (rel === '/app/core.js' || rel === '/bundle.js' || path.basename(file) === 'os-cover.js')) {
      body = Buffer.from(pointAt(body.toString('utf8'), service));
    } else if (service && rel === '/index.html') {
      body = Buffer.from(policyFor(body.toString('utf8'), service, base));
    }
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Content-Length': body.length,
      'Cache-Control': 'no-store',
    });
    res.end(req.method === 'HEAD' ? undefined : body);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/`,
        port,
        root: base,
        close: () =>
          new Promise((r) => {
            server.close(() => r());
            server.closeAllConnections();
          }),
      });
    });
  });
}

module.exports = { startPageServer, builtPageConstants, PAGE_DIR, BUILD };
