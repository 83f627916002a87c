"use strict";
// What the test pages share. A page's address is /e2e/case/<case>/<run>/<role>: RUN and ROLE
// come from it. Its reports go to the development server's report store under "<run>-<key>",
// where the test reads them and leaves reports of its own for the page to wait for.
const [, , , , RUN, ROLE] = location.pathname.split("/");

function report(key, value) {
  return fetch("/e2e/report/" + RUN + "-" + key, { method: "POST", body: JSON.stringify(value) });
}

async function isSet(key) {
  return (await fetch("/e2e/report/" + RUN + "-" + key)).ok;
}

async function waitFor(key) {
  while (!(await isSet(key))) await new Promise((resolve) => setTimeout(resolve, 100));
}

// A rejection as the test compares it: the program rejects with a text, never with an Error.
function rejection(reason) {
  return typeof reason === "string" ? reason : "not a text: " + String(reason);
}

// How a call of the page function `name` ended.
async function outcome(name, args) {
  if (typeof window[name] !== "function") return { missing: name };
  try {
    return { resolved: await window[name](...args) };
  } catch (reason) {
    return { rejected: rejection(reason) };
  }
}

// How a call already made ended.
async function settled(promise) {
  try {
    return { resolved: await promise };
  } catch (reason) {
    return { rejected: rejection(reason) };
  }
}

// Whether a step that a page of another origin may not take was taken ("reached") or stopped
// with an exception ("blocked").
function attempt(action) {
  try {
    action();
    return "reached";
  } catch (error) {
    return "blocked";
  }
}
