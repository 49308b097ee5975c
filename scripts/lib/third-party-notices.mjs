// The notices of the third-party code, fonts and data built into the
// program, read from where they come from so that they stay true: the front
// end's production packages (the dependencies of web/package.json and theirs,
// by the lock file, with the licence texts the packages ship), every file the
// front end's build wrote to dist/ (what the bundler built traced by its own
// record to the sources it was built from, a copied file traced back to the
// package it was copied from, a font with the licence its own name table
// states), and the header-only C++ libraries compiled into the core (by their
// Debian copyright files).
//
//   node scripts/lib/third-party-notices.mjs text   plain notices of what the
//                                                   program carries (dist/)
//   node scripts/lib/third-party-notices.mjs dep5   the package's machine-
//                                                   readable copyright file
//
// Writes to standard output; fails when a package ships no licence text, when
// a file in dist/ comes from no package it knows (or from the front end's own
// files, listed below), when a source of the front end's own is a copy of a
// file of an installed package, and when a licence named has no text to be
// found.
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, existsSync, statSync } from "node:fs";
import { join, dirname, extname, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { fontNames } from "./font-names.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const web = join(root, "web");
// The folder the front end was built into; the tests point it elsewhere.
const dist = process.env.VELLORA_DIST_DIR ?? join(root, "dist");
// The bundler's record of what it built there (web/vite.config.ts), and the
// folder it copies as it is.
const bundleRecord = process.env.VELLORA_BUNDLE_RECORD ?? join(root, "build", "front-end-bundle.json");
const publicDir = process.env.VELLORA_PUBLIC_DIR ?? join(web, "public");
// The front end's own sources, which the record names as "web/src/...".
const webSrc = process.env.VELLORA_WEB_SRC_DIR ?? join(web, "src");
const sourcePath = (source) => (source.startsWith("web/src/") ? join(webSrc, source.slice("web/src/".length)) : join(root, source));

// Header-only libraries the core includes, by their Debian packages. The
// package test checks this list against the headers the build's own
// dependency records show the program was compiled with.
const compiledIn = [
  { debian: "nlohmann-json3-dev", name: "JSON for Modern C++", headers: "/usr/include/nlohmann" },
  { debian: "rapidjson-dev", name: "RapidJSON", headers: "/usr/include/rapidjson" },
];

// How each licence's text begins or says, to find it among a package's files.
const licenceSigns = {
  MIT: /Permission is hereby granted, free of charge/,
  Zlib: /This software is provided ['‘]as-is['’]/,
  "OFL-1.1": /SIL OPEN FONT LICENSE/i,
  "Apache-2.0": /Apache License[\s\S]{0,40}Version 2\.0/,
  ISC: /Permission to use, copy, modify, and\/or distribute this software for any/,
};
// Standard texts that Debian keeps in a package's copyright file, from
// packages that every machine building the program has.
const debianTexts = { "OFL-1.1": "libharfbuzz0b", Zlib: "zlib1g" };

function fail(message) {
  process.stderr.write(`third-party-notices: ${message}\n`);
  process.exit(1);
}

/** The licences an SPDX expression names. */
const licenceIds = (spdx) => [...new Set(spdx.match(/[A-Za-z0-9.+-]+/g).filter((t) => !/^(AND|OR|WITH)$/.test(t)))];

/** Every file under a folder, as paths relative to it. */
function filesUnder(folder, at = "") {
  return readdirSync(join(folder, at), { withFileTypes: true }).flatMap((e) => {
    const rel = at ? `${at}/${e.name}` : e.name;
    if (e.isDirectory()) return e.name === "node_modules" ? [] : filesUnder(folder, rel);
    return e.isFile() ? [rel] : [];
  });
}

/** Every file under a folder, those of nested node_modules folders too, as full paths. */
function everyFileUnder(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((e) => {
    const full = join(folder, e.name);
    if (e.isDirectory()) return everyFileUnder(full);
    return e.isFile() ? [full] : [];
  });
}

/** The leading comment of a source file, as plain lines. */
function headerComment(text) {
  const m = /^(?:'use strict';\s*)?((?:\/\/[^\n]*\n)+|\/\*[\s\S]*?\*\/)/.exec(text.replace(/^#![^\n]*\n/, ""));
  if (!m) return "";
  return m[1]
    .split("\n")
    .map((l) => l.replace(/^\s*(\/\/|\/\*+!?|\*\/|\*(?!\/))\s?/, "").replace(/\*\/\s*$/, "").trimEnd())
    .join("\n")
    .trim();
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

/** A field's continuation lines back as plain lines. */
const plainLines = (text) =>
  text
    .split("\n")
    .map((l) => (l.trim() === "." ? "" : l.replace(/^ /, "")))
    .join("\n")
    .trim();

/** A Debian package's copyright file, read. */
function debianCopyright(debian) {
  const path = `/usr/share/doc/${debian}/copyright`;
  if (!existsSync(path)) fail(`${path} is missing: install ${debian}`);
  return { path, all: paragraphs(readFileSync(path, "utf8")) };
}

/** The text of a licence as a Debian copyright file gives it (inline or standalone). */
function debianLicenceText({ path, all }, name) {
  const named = (p) => p.license?.split("\n")[0].trim() === name;
  const withText = all.find((p) => named(p) && p.license.includes("\n") && !p.files) ?? all.find((p) => named(p) && p.license.includes("\n"));
  return withText ? plainLines(withText.license.split("\n").slice(1).join("\n")) : fail(`${path} has no text of ${name}`);
}

/** A licence's text among a package's own files: its licence files first, then the leading comments of its sources. */
function packageLicenceText(pkg, id) {
  // A package of one licence ships its text.
  if (licenceIds(pkg.licence).length === 1 && pkg.licence === id) return readFileSync(join(pkg.folder, pkg.licenceFiles[0]), "utf8").trim();
  const sign = licenceSigns[id];
  if (!sign) return null;
  const own = pkg.licenceFiles.map((f) => readFileSync(join(pkg.folder, f), "utf8").trim()).find((t) => sign.test(t));
  if (own) return own;
  for (const f of filesUnder(pkg.folder).filter((f) => /\.(m?js|cjs|ts)$/.test(f)).sort()) {
    const comment = headerComment(readFileSync(join(pkg.folder, f), "utf8"));
    if (sign.test(comment)) return comment;
  }
  return null;
}

/** The text of a licence for a package: its own, else Debian's standard one. */
function licenceText(pkg, id) {
  const text = packageLicenceText(pkg, id);
  if (text) return text;
  if (debianTexts[id]) return debianLicenceText(debianCopyright(debianTexts[id]), id);
  return fail(`no text of ${id} (named by ${pkg.name}): neither the package nor Debian's copyright files have one`);
}

/** The production packages the front end's dependencies pull in. */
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
      const licenceFiles = readdirSync(folder)
        .filter((f) => /^(licen[cs]e|copying)(\.|$)/i.test(f))
        .sort();
      if (!licenceFiles.length) fail(`${key} ships no licence text`);
      const licence = String(meta.license ?? entries[key].license ?? fail(`${key} names no licence`));
      const author = typeof meta.author === "string" ? meta.author : meta.author?.name;
      return { name, key, folder, meta, version: meta.version, licence, licenceFiles, author, carried: [] };
    })
    .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

// The files of web/ copied into the program as they are (from web/public, or
// by the bundler from web/src) that are the front end's own work. Any other
// copy, a font or a data file dropped there, fails the notices until it is
// known: listed here when it is the project's own, or traced to the package
// it came from by its bytes.
const ownFiles = ["public/theme-boot.js"];

/** The part of the front end a source the bundler read belongs to: its own, a package, the bundler's helpers, or none. */
function sourceOwner(source, packages) {
  // The helpers the bundler writes into its output (its module runtime, the preload of lazy chunks).
  if (/^\0(vite|rolldown)\//.test(source)) return "bundler";
  if (source === "web/index.html" || source.startsWith("web/src/")) return "own";
  return packages.filter((p) => source.startsWith(`web/${p.key}/`)).sort((a, b) => b.key.length - a.key.length)[0] ?? null;
}

/**
 * Fails on a source of the front end's own that holds the very bytes of a
 * file of an installed package: code or data copied into web/src and built
 * in would be named as the front end's own work, its licence lost. Imported
 * from its package instead, it is named under that package.
 */
function refuseCopiedSources(sources) {
  const bySize = new Map();
  for (const source of new Set(sources)) {
    const path = sourcePath(source);
    if (!existsSync(path) || !statSync(path).isFile()) continue;
    const size = statSync(path).size;
    if (!bySize.has(size)) bySize.set(size, []);
    bySize.get(size).push({ source, path });
  }
  const modules = join(web, "node_modules");
  if (!existsSync(modules)) fail(`${modules} is missing: install the front end's packages first`);
  for (const file of everyFileUnder(modules)) {
    const candidates = bySize.get(statSync(file).size);
    if (!candidates) continue;
    const bytes = readFileSync(file);
    const copied = candidates.find((c) => bytes.equals(readFileSync(c.path)));
    if (copied)
      fail(`${copied.source} is a copy of web/${relative(web, file)}, a package's file built in as the front end's own: import it from its package, so that its licence is named`);
  }
}

/**
 * Every file in dist/, traced to where it came from: what the bundler wrote
 * by its own record of each file's sources (every one of them the front
 * end's own, a package's or the bundler's), a file copied as it is by its
 * bytes to a package or to the front end's own files listed above. A file of
 * dist/ the record does not know and no package holds fails, and so does a
 * source of no package: its licence is not known.
 */
function traceDist(packages) {
  if (!existsSync(join(dist, "index.html"))) fail(`${dist} holds no built front end: build it first`);
  if (!existsSync(bundleRecord)) fail(`${bundleRecord} is missing: build the front end again (cd web && npm run build)`);
  const built = JSON.parse(readFileSync(bundleRecord, "utf8")).files;
  for (const own of ownFiles) if (!existsSync(join(web, own))) fail(`web/${own} is listed as the front end's own, and is not there`);
  const inDist = filesUnder(dist).sort();
  // Candidates by size, so that only files of a matching size are read.
  const bySize = new Map();
  const add = (owner, folder, rel) => {
    const size = statSync(join(folder, rel)).size;
    if (!bySize.has(size)) bySize.set(size, []);
    bySize.get(size).push({ owner, folder, rel });
  };
  const sizes = new Set(inDist.map((rel) => statSync(join(dist, rel)).size));
  for (const pkg of packages) for (const rel of filesUnder(pkg.folder)) if (sizes.has(statSync(join(pkg.folder, rel)).size)) add(pkg, pkg.folder, rel);
  if (existsSync(publicDir)) for (const rel of filesUnder(publicDir)) add(null, publicDir, rel);
  const sameBytes = (bytes, path) => existsSync(path) && bytes.equals(readFileSync(path));
  refuseCopiedSources(Object.values(built).flatMap((b) => b.from.filter((source) => sourceOwner(source, packages) === "own")));

  for (const rel of inDist) {
    if (rel === "THIRD-PARTY-NOTICES.txt") continue;
    const bytes = readFileSync(join(dist, rel));
    const made = built[rel]?.sha256 === createHash("sha256").update(bytes).digest("hex") ? built[rel] : null;
    if (made) {
      if (!made.from.length) fail(`dist/${rel}: the bundler names no source of it, so its licence is not known`);
      for (const source of made.from) {
        const owner = sourceOwner(source, packages);
        if (!owner) fail(`dist/${rel} is built from ${source}, which is neither the front end's own source nor a package of web/package.json's dependencies: its licence is not known`);
        // A file the bundler copied from the front end's own sources as it is.
        if (owner === "own" && source !== "web/index.html" && made.from.length === 1 && sameBytes(bytes, sourcePath(source)) && !ownFiles.includes(source.slice("web/".length)))
          fail(`dist/${rel} is a copy of ${source}, which is not listed as the front end's own: its licence is not known`);
      }
    }
    const copy = (bySize.get(bytes.length) ?? []).find((c) => bytes.equals(readFileSync(join(c.folder, c.rel))));
    if (copy?.owner) copy.owner.carried.push({ rel, source: copy.rel, bytes });
    else if (made) continue;
    else if (!copy) fail(`dist/${rel} comes from no package of the front end and from no build of it: its licence is not known`);
    else if (!ownFiles.includes(`public/${copy.rel}`))
      fail(`dist/${rel} is a copy of web/public/${copy.rel}, which is not listed as the front end's own: its licence is not known`);
  }
}

/** What a font states about its licence: the licence, its notice and its copyright. */
function fontLicence(file) {
  const names = fontNames(file.bytes);
  if (!names) return null;
  const stated = `${names.get(13) ?? ""}\n${names.get(14) ?? ""}`;
  if (!stated.trim()) return { licence: null, notice: "", copyright: names.get(0) ?? "" };
  if (!/Open Font License|scripts\.sil\.org\/OFL|openfontlicense\.org/i.test(stated))
    fail(`the font dist/${file.rel} states a licence not known here: ${stated.trim()}`);
  return { licence: "OFL-1.1", notice: names.get(13) ?? "", copyright: names.get(0) ?? "" };
}

/**
 * A package's parts, each with its licence and texts: its code under the
 * licence it declares, and the files it carries under their own where they
 * state one (a font's name table).
 */
function partsOf(pkg) {
  const texts = (list) => list.map((id) => ({ id, text: licenceText(pkg, id) }));
  // Code that carries glyph outlines of a font says so where it keeps them.
  const entry = [pkg.meta.module, pkg.meta.main].filter((f) => f && existsSync(join(pkg.folder, f)));
  const glyphs = entry.some((f) => /Licensed under the SIL Open Font License/.test(readFileSync(join(pkg.folder, f), "utf8")));
  const licence = glyphs && !licenceIds(pkg.licence).includes("OFL-1.1") ? `${pkg.licence} AND OFL-1.1` : pkg.licence;
  const code = { what: "code", files: [], licence, texts: texts(licenceIds(licence)), notices: [], copyright: [] };
  const fonts = new Map();
  for (const file of pkg.carried) {
    const font = fontLicence(file);
    if (!font) {
      code.files.push(file);
      continue;
    }
    const licence = font.licence ?? pkg.licence;
    // Fonts under a licence the package's code names share its text.
    const own = licenceIds(code.licence).includes(licence);
    if (!fonts.has(licence)) fonts.set(licence, { what: "fonts", own, files: [], licence, texts: own ? [] : texts(licenceIds(licence)), notices: [], copyright: [] });
    const part = fonts.get(licence);
    part.files.push(file);
    part.notices.push(font.notice.trim());
    part.copyright.push(...font.copyright.split("\n").map((l) => l.trim()));
  }
  const unique = (list) => [...new Set(list.filter(Boolean))];
  return [code, ...fonts.values()].map((p) => ({ ...p, notices: unique(p.notices), copyright: unique(p.copyright) }));
}

/** The copyright lines of licence texts. */
function copyrightLines(texts) {
  const lines = texts
    .flatMap((t) => t.text.split("\n"))
    .map((l) => l.trim())
    .filter((l) => /^(copyright\s*(\(c\)|©|\d)|©|\(c\)\s*\d)/i.test(l));
  return [...new Set(lines)];
}

/** The notices in one font's statements, with the reserved names gathered. */
function fontNotice(part) {
  const reserved = [];
  const rest = new Set();
  for (const notice of part.notices) {
    const m = /,?\s*with Reserved Font Names? "?([^".\n]+)"?\.?/i.exec(notice);
    if (m) reserved.push(m[1].trim());
    const body = (m ? notice.replace(m[0], "") : notice)
      .split("\n")
      .filter((l) => !/^copyright/i.test(l.trim()))
      .join("\n")
      .trim();
    if (body) rest.add(body);
  }
  const lines = [...rest];
  if (reserved.length) lines.unshift(`Reserved Font Names: ${[...new Set(reserved)].sort().join(", ")}.`);
  return lines.join("\n\n");
}

/** The header-only C++ libraries: copyright and licences of the files they install. */
function debianComponent({ debian, name, headers }) {
  const file = debianCopyright(debian);
  // Their own files, not their Debian packaging.
  const own = file.all.filter((p) => p.files?.split(/\s+/).some((f) => f === "*" || f.startsWith("include/")));
  if (!own.length) fail(`${file.path} has no paragraph of the library's own files`);
  const id = (p) => p.license.split("\n")[0].trim();
  const copyrightOf = (list) => [...new Set(list.flatMap((p) => (p.copyright ?? "").split("\n").map((l) => l.trim())).filter(Boolean))];
  const texts = [...new Set(own.map(id))].map((name) => ({
    id: name,
    text: debianLicenceText(file, name),
    copyright: copyrightOf(own.filter((p) => id(p) === name)),
  }));
  return { name, debian, headers, copyright: copyrightOf(own), texts };
}

/** A licence text as a field's continuation lines. */
const continued = (text) =>
  text
    .split("\n")
    .map((l) => (l.trim() ? ` ${l.trimEnd()}` : " ."))
    .join("\n");

/** An SPDX expression as the copyright format writes it. */
const dep5Licence = (spdx) => spdx.replace(/[()]/g, "").replace(/ AND /g, " and ").replace(/ OR /g, " or ");

/** Debian's policy: a licence Debian ships in full is referred to, not copied. */
const commonLicence = (id) => (existsSync(`/usr/share/common-licenses/${id}`) ? `/usr/share/common-licenses/${id}` : null);

/** Source paths as Files patterns: a folder's files of one kind each. */
function filePatterns(pkg, files) {
  const patterns = files.map((f) => {
    const folder = dirname(f.source);
    return `web/${pkg.key}/${folder === "." ? "" : `${folder}/`}*${extname(f.source)}`;
  });
  return [...new Set(patterns)].sort();
}

const mode = process.argv[2];
const packages = webPackages();
traceDist(packages);
const cxx = compiledIn.map(debianComponent);

if (mode === "text") {
  const rule = "-".repeat(72);
  const out = ["Vellora includes the following third-party code, fonts and data, under the licences below.", ""];
  for (const pkg of packages) {
    for (const part of partsOf(pkg)) {
      if (part.what === "fonts") {
        const names = part.files.map((f) => f.rel.replace(/^assets\//, "")).sort();
        out.push(rule, `${pkg.name} ${pkg.version}: fonts (${part.licence})`, "", ...names, "");
        if (part.copyright.length) out.push(...part.copyright, "");
        const notice = fontNotice(part);
        if (notice) out.push(notice, "");
        if (part.own) out.push(`Under ${pkg.name}'s licence, above.`, "");
      } else {
        out.push(rule, `${pkg.name} ${pkg.version} (${part.licence})`, "");
        if (part.files.length) out.push(...part.files.map((f) => f.rel.replace(/^assets\//, "")).sort(), "");
      }
      for (const t of part.texts) out.push(...(part.texts.length > 1 ? [`${t.id}:`, ""] : []), t.text, "");
    }
  }
  for (const c of cxx) {
    out.push(rule, `${c.name} (${c.texts.map((t) => t.id).join(" and ")}; headers compiled into the program, from Debian's ${c.debian})`, "");
    out.push(...c.copyright.map((l) => (/^(copyright|©|\(c\))/i.test(l) ? l : `Copyright ${l}`)), "");
    for (const t of c.texts) out.push(...(c.texts.length > 1 ? [`${t.id}:`, ""] : []), t.text, "");
  }
  process.stdout.write(out.join("\n"));
} else if (mode === "dep5") {
  const standalone = new Map();
  const licenceField = (licence, texts) => {
    // One licence: its text inline. Several: their texts stand alone below.
    // None: the text stands alone already, for the package's code.
    if (texts.length === 1) {
      const common = commonLicence(texts[0].id);
      const text = common ? `On Debian systems, the full text of ${texts[0].id} is in ${common}.` : texts[0].text;
      return [`License: ${dep5Licence(licence)}`, continued(text)];
    }
    for (const t of texts) if (!standalone.has(t.id)) standalone.set(t.id, t.text);
    return [`License: ${dep5Licence(licence)}`];
  };
  const out = [
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
    "Upstream-Name: vellora",
    "Upstream-Contact: Ormivale <support@ormivale.net>",
    // The headers are no file of this source: they come from the build
    // machine's Debian packages, and are named here with their licences.
    "Comment: The program is compiled with these header-only C++ libraries,",
    " from Debian's packages of them:",
    ...cxx.map((c) => ` ${c.name} (${c.debian}, ${c.headers}): ${c.texts.map((t) => t.id).join(" and ")}.`),
    " Their copyright is stated in the paragraphs of those licences below.",
    "",
    "Files: *",
    "Copyright: Ormivale",
    "License: proprietary",
    " All rights reserved. Vellora is the property of Ormivale; it is not free",
    " software. The third-party components below keep their own licences.",
  ];
  for (const pkg of packages) {
    // Fonts under just their package's licence are in its paragraph.
    for (const part of partsOf(pkg).filter((p) => !(p.own && p.licence === pkg.licence))) {
      const files = part.what === "fonts" ? filePatterns(pkg, part.files) : [`web/${pkg.key}/*`];
      const copyright =
        (part.what === "fonts" ? part.copyright : copyrightLines(part.texts)).join("\n ") || pkg.author || `the authors of ${pkg.name}`;
      out.push("", `Files: ${files.join("\n ")}`, `Copyright: ${copyright}`, ...licenceField(part.licence, part.texts));
      if (part.what === "fonts") {
        const notice = fontNotice(part);
        if (notice) out.push(`Comment: ${continued(notice).slice(1)}`);
      }
    }
  }
  for (const c of cxx) {
    for (const t of c.texts) if (!standalone.has(t.id)) standalone.set(t.id, t.text);
  }
  for (const [id, text] of standalone) {
    const header = cxx.filter((c) => c.texts.some((t) => t.id === id));
    const common = commonLicence(id);
    const lines = [];
    for (const c of header) lines.push(`${c.name}:`, ...c.texts.find((t) => t.id === id).copyright.map((l) => (/^(copyright|©|\(c\))/i.test(l) ? l : `Copyright ${l}`)), "");
    lines.push(common ? `On Debian systems, the full text of ${id} is in ${common}.` : text);
    out.push("", `License: ${id}`, continued(lines.join("\n")));
  }
  process.stdout.write(`${out.join("\n")}\n`);
} else {
  fail("usage: third-party-notices.mjs text|dep5");
}
