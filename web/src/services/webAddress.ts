// Addresses of embedded web pages. What the teacher types is normalised once,
// when the page is added; what a lesson holds is checked again each time it is
// shown or opened, since a lesson may come from a backup or another machine.
import { makeAppError } from "../errors/appError";

export const INVALID_ADDRESS_TEXT = "Địa chỉ web không hợp lệ.";
export const HTTPS_ONLY_TEXT = "Chỉ nhúng được trang web https.";

const WATCH_HOSTS = new Set(["youtube.com", "www.youtube.com", "m.youtube.com"]);
const SHORT_HOST = "youtu.be";
const EMBED_BASE = "https://www.youtube-nocookie.com/embed/";
const VIDEO_ID = /^[A-Za-z0-9_-]{6,20}$/;
const HAS_SCHEME = /^[A-Za-z]+:\/\//;

function youtubeId(url: URL): string | null {
  const host = url.hostname.toLowerCase();
  if (WATCH_HOSTS.has(host) && url.pathname === "/watch") return url.searchParams.get("v");
  if (host === SHORT_HOST) return url.pathname.slice(1);
  return null;
}

/** The address a typed text embeds: https only, YouTube links as their privacy-enhanced player. */
export function normaliseWebAddress(text: string): URL {
  const trimmed = text.trim();
  const withScheme = HAS_SCHEME.test(trimmed) ? trimmed : `https://${trimmed}`;
  let url: URL;
  try {
    url = new URL(withScheme);
  } catch {
    throw makeAppError("E_INPUT", INVALID_ADDRESS_TEXT);
  }
  if (url.protocol !== "https:") throw makeAppError("E_INPUT", HTTPS_ONLY_TEXT);
  const id = youtubeId(url);
  return id !== null && VIDEO_ID.test(id) ? new URL(EMBED_BASE + id) : url;
}

/**
 * The stored address when it may become a frame or an outside link: an https
 * address of another origin than the app's own. Anything else gives null.
 */
export function embeddableAddress(src: string, appOrigin: string): string | null {
  let url: URL;
  try {
    url = new URL(src);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.origin === appOrigin) return null;
  return url.href;
}
