// Runs before the style sheet and the application script so that the first
// frame is already drawn in the system's light or dark theme.
(function () {
  var root = document.documentElement;
  var query = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  function apply() {
    root.setAttribute('data-theme', query && query.matches ? 'dark' : 'light');
  }
  apply();
  if (query) {
    if (query.addEventListener) query.addEventListener('change', apply);
    else if (query.addListener) query.addListener(apply);
  }
})();
