// The window probe's watch, injected by the test build at document start: so that a refusal of
// the security policy while the page loads is seen too.
window.__probePageViolations = [];
document.addEventListener("securitypolicyviolation",
    (e) => window.__probePageViolations.push(`${e.violatedDirective} ${e.blockedURI}`));
