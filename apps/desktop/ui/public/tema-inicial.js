// The stored theme, put on the root element while the page's head is parsed: before the stylesheet applies
// and long before the module script runs, so the page's first frame is already drawn in that theme. The
// module applies (and stores) it again at its start; this only reads.
(function () {
  var tema = null;
  try {
    tema = window.localStorage.getItem('cvl.theme');
  } catch (e) {
    tema = null;
  }
  document.documentElement.setAttribute('data-theme', tema === 'dark' ? 'dark' : 'light');
})();
