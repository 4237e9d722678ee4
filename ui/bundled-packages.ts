import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, sep } from 'node:path';
import type { Plugin } from 'vite';

export interface BundledPackage {
  name: string;
  version: string;
  license: string;
  author: string;
  licenseText: string;
}

// The folder of the npm package a bundled module comes from, or null for the
// page's own modules and the bundler's virtual ones.
export function packageFolder(moduleId: string): string | null {
  if (moduleId.startsWith('\0')) return null;
  const marker = `${sep}node_modules${sep}`;
  const at = moduleId.lastIndexOf(marker);
  if (at < 0) return null;
  const rest = moduleId.slice(at + marker.length).split(sep);
  const parts = rest[0]?.startsWith('@') ? rest.slice(0, 2) : rest.slice(0, 1);
  if (parts.length === 0 || parts.some((p) => p === '')) return null;
  return join(moduleId.slice(0, at + marker.length), ...parts);
}

function authorOf(pkg: { author?: string | { name?: string } }): string {
  if (typeof pkg.author === 'string') return pkg.author;
  return pkg.author?.name ?? '';
}

function licenseTextOf(folder: string): string {
  const file = readdirSync(folder).find((n) => /^(licen[cs]e|copying)(\.|$)/i.test(n));
  return file ? readFileSync(join(folder, file), 'utf8') : '';
}

// Writes, to the file VONTREL_BUNDLE_PACKAGES names, the npm packages whose
// code went into the page's bundle, with their licences: the package's
// copyright file is made from it. The bundle itself is left as it is.
export function bundledPackages(): Plugin {
  return {
    name: 'vontrel-bundled-packages',
    apply: 'build',
    generateBundle(_options, bundle) {
      const target = process.env.VONTREL_BUNDLE_PACKAGES;
      if (!target) return;
      const found = new Map<string, BundledPackage>();
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk') continue;
        for (const id of Object.keys(chunk.modules)) {
          const folder = packageFolder(id);
          if (!folder || !existsSync(join(folder, 'package.json'))) continue;
          const pkg = JSON.parse(readFileSync(join(folder, 'package.json'), 'utf8'));
          const key = `${pkg.name}@${pkg.version}`;
          if (found.has(key)) continue;
          found.set(key, {
            name: pkg.name,
            version: pkg.version,
            license: pkg.license ?? '',
            author: authorOf(pkg),
            licenseText: licenseTextOf(folder),
          });
        }
      }
      const list = [...found.values()].sort((a, b) => a.name.localeCompare(b.name));
      if (!existsSync(dirname(target))) throw new Error(`no folder for ${target}`);
      writeFileSync(target, `${JSON.stringify(list, null, 2)}\n`);
    },
  };
}
