// The notices of the third-party code built into the program, read from where
// that code comes from so that they stay true: the front end's production
// packages (the dependencies of web/package.json and theirs, by the lock
// file, with the licence texts the packages ship) and the header-only C++
// libraries compiled into the core (by their Debian copyright files).
//
//   node scripts/lib/third-party-notices.mjs text   plain notices of the front
//                                                   end's packages (dist/)
//   node scripts/lib/third-party-notices.mjs dep5   the package's machine-
//                                                   readable copyright file
//
// Writes to standard output; fails when a package ships no licence text.
import { readFileSync, readdirSync, existsSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const web = join(root, "web");

// Header-only libraries the core includes, with the headers' folder.
const compiledIn = [
  { debian: "nlohmann-json3-dev", files: "/usr/include/nlohmann/*" },
  { debian: "rapidjson-dev", files: "/usr/include/rapidjson/*" },
];

function fail(message) {
  process.stderr.write(`third-party-notices: ${message}\n`);
  process.exit(1);
}

/** The production packages the front end's dependencies pull in, by name. */
function webPackages() {
  const lock = JSON.parse(readFileSync(join(web, "package-lock.json"), "utf8"));
  const manifest = JSON.parse(readFileSync(join(web, "package.json"), "utf8"));
  const entries = lock.packages ?? fail("web/package-lock.json has no packages (lock file version 2 or later)");
  // Node's lookup: the nearest node_modules folder up from the requiring one.
  const resolve = (from, name) => {
    for (let at = from; ; at = at.slice(0, Math.max(0, at.lastIndexOf("/node_modules/")))) {
      const key = at ? `${at}/node_modules/${name}` : `node_modules/${name}`;
      if (entries[key]) return key;
      if (!at) return fail(`the lock file has no ${name} (needed by ${from || "web"})`);
    }
  };
  const found = new Map();
  const visit = (from, names) => {
    for (const name of names) {
      const key = resolve(from, name);
      if (found.has(key)) continue;
      found.set(key, name);
      visit(key, Object.keys(entries[key].dependencies ?? {}));
    }
  };
  visit("", Object.keys(manifest.dependencies ?? {}));
  return [...found.entries()]
    .map(([key, name]) => {
      const folder = join(web, key);
      const meta = JSON.parse(readFileSync(join(folder, "package.json"), "utf8"));
      const licenceFile = readdirSync(folder)
        .filter((f) => /^(licen[cs]e|copying)(\.|$)/i.test(f))
        .sort()[0];
      if (!licenceFile) fail(`${key} ships no licence text`);
      const text = readFileSync(join(folder, licenceFile), "utf8").trim();
      const licence = String(meta.license ?? entries[key].license ?? fail(`${key} names no licence`));
      const author = typeof meta.author === "string" ? meta.author : meta.author?.name;
      return { name, version: meta.version, licence, text, author, files: `web/${key}/*` };
    })
    .sort((a, b) => (a.files < b.files ? -1 : a.files > b.files ? 1 : 0));
}

/** A Debian copyright file's paragraphs, fields by lower-case name. */
function paragraphs(text) {
  return text
    .split(/\n[ \t]*\n/)
    .map((block) => {
      const fields = {};
      let last = null;
      for (const line of block.split("\n")) {
        if (/^[ \t]/.test(line) && last) fields[last] += `\n${line}`;
        else {
          const m = /^([^:\s]+):\s?(.*)$/.exec(line);
          if (m) fields[(last = m[1].toLowerCase())] = m[2];
        }
      }
      return fields;
    })
    .filter((p) => Object.keys(p).length);
}

/** The copyright and licence of a Debian package's own files (its "Files: *"). */
function debianComponent({ debian, files }) {
  const path = `/usr/share/doc/${debian}/copyright`;
  if (!existsSync(path)) fail(`${path} is missing: install ${debian}`);
  const all = paragraphs(readFileSync(path, "utf8"));
  const main = all.find((p) => p.files?.trim() === "*") ?? fail(`${path} has no "Files: *" paragraph`);
  const [name, ...body] = main.license.split("\n");
  let text = body.join("\n");
  if (!text.trim()) {
    const standalone = all.find((p) => !p.files && p.license?.split("\n")[0].trim() === name.trim());
    text = standalone?.license.split("\n").slice(1).join("\n") ?? fail(`${path} has no text of ${name}`);
  }
  // Back from the file's continuation form to plain lines.
  const plain = text
    .split("\n")
    .map((l) => (l.trim() === "." ? "" : l.replace(/^ /, "")))
    .join("\n");
  const copyright = main.copyright.split("\n").map((l) => l.trim()).join("\n");
  return { name: debian, licence: name.trim(), copyright, text: plain.trim(), files };
}

/** A licence text as a field's continuation lines. */
const continued = (text) =>
  text
    .split("\n")
    .map((l) => (l.trim() ? ` ${l.trimEnd()}` : " ."))
    .join("\n");

/** The copyright lines of a licence text, or its authors. */
function copyrightOf(pkg) {
  const lines = pkg.text
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => /^(copyright\s*(\(c\)|©|\d)|©)/i.test(l));
  return [...new Set(lines)].join("\n") || pkg.author || `the authors of ${pkg.name}`;
}

/** An SPDX expression as the copyright format writes it. */
const dep5Licence = (spdx) => spdx.replace(/[()]/g, "").replace(/ AND /g, " and ").replace(/ OR /g, " or ");

const mode = process.argv[2];
if (mode === "text") {
  const out = ["The front end of Vellora includes the following packages, under the licences below.", ""];
  for (const p of webPackages()) out.push("-".repeat(72), `${p.name} ${p.version} (${p.licence})`, "", p.text, "");
  process.stdout.write(out.join("\n"));
} else if (mode === "dep5") {
  const out = [
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
    "Upstream-Name: vellora",
    "Upstream-Contact: Ormivale <support@ormivale.net>",
    "",
    "Files: *",
    "Copyright: Ormivale",
    "License: proprietary",
    " All rights reserved. Vellora is the property of Ormivale; it is not free",
    " software. The third-party components below keep their own licences.",
  ];
  const components = [
    ...webPackages().map((p) => ({ ...p, copyright: copyrightOf(p), licence: dep5Licence(p.licence) })),
    ...compiledIn.map(debianComponent),
  ];
  for (const c of components) {
    const copyright = c.copyright.split("\n").join("\n ");
    // Debian's policy: a licence Debian ships in full is referred to, not copied.
    const common = `/usr/share/common-licenses/${c.licence}`;
    const text = existsSync(common) ? `On Debian systems, the full text of ${c.licence} is in ${common}.` : c.text;
    out.push("", `Files: ${c.files}`, `Copyright: ${copyright}`, `License: ${c.licence}`, continued(text));
  }
  process.stdout.write(`${out.join("\n")}\n`);
} else {
  fail("usage: third-party-notices.mjs text|dep5");
}
