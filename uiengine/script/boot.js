// Moves a browser that has just received its session cookie on to the window's first page. Replacing the
// entry keeps the sign-in step out of the page's history.
location.replace(document.documentElement.dataset.start || "/index.htm");
