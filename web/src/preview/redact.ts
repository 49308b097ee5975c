// Crash details may quote paths, addresses or keys the user typed; these are
// masked before a summary is kept.
const EMAIL = /[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/g;
const HOME_DIR = /(\/Users\/|\/home\/)[^/\s]+/g;
const API_KEY = /(?:sk-|AIza)[A-Za-z0-9_-]{8,}/g;

export function redactDetail(detail: string): string {
  return detail.replace(EMAIL, "[email]").replace(HOME_DIR, "$1[user]").replace(API_KEY, "[secret]");
}
