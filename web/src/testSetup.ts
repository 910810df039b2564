// Runs before each page test file.

// jsdom parses its built-in style sheet on the first computed-style lookup, a third of a second
// (several on a busy machine); done here, it is not added to whichever test happens to ask first.
getComputedStyle(document.documentElement);
