// Runs before the first paint, ahead of the page's module, which takes a
// moment to load and compile: a teacher who chose the dark theme would
// otherwise see the light desk flash at every start. It reads the same
// stored settings the page reads (stores/persistence.ts) and changes nothing
// else; the page applies the full settings once it runs.
try {
  var stored = JSON.parse(window.localStorage.getItem("vellora.settings.v2") || "null");
  if (stored && stored.theme === "dark") document.documentElement.setAttribute("data-theme", "dark");
} catch (e) {
  // a refused or unreadable storage leaves the default theme
}
