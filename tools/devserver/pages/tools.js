"use strict";
// The tools of the console and the session page. Each one calls one of the program's page
// functions and shows what came back; a function the program does not offer is shown as missing
// instead of failing with a script error.
(function () {
  const FUNCTIONS = ["veskOpenSession", "veskSetTitle", "veskSaveChunk", "veskSaveDone"];
  const CHUNK_BYTES = 192 * 1024; // one veskSaveChunk call carries 256 KiB of Base64
  let sessionCounter = 0;

  function $(id) { return document.getElementById(id); }

  function show(id, text, kind) {
    const element = $(id);
    element.textContent = text;
    element.className = "result " + (kind || "");
  }

  function errorText(error) {
    // The program rejects with the error's text; a script error arrives as an Error object.
    return error instanceof Error ? error.message : String(error);
  }

  function call(name, args) {
    if (typeof window[name] !== "function") {
      return Promise.reject(name + " fehlt: das Programm stellt diese Funktion nicht bereit");
    }
    try {
      return Promise.resolve(window[name].apply(window, args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function showVersion() {
    const app = window.veskApp;
    if (app && typeof app.version === "string") {
      show("version", app.version, "ok");
    } else {
      show("version", "window.veskApp fehlt", "missing");
    }
  }

  function showFunctions() {
    const list = $("functions");
    list.textContent = "";
    for (const name of FUNCTIONS.concat(["veskApp"])) {
      const present = name === "veskApp" ? typeof window.veskApp === "object" && window.veskApp !== null
                                          : typeof window[name] === "function";
      const item = document.createElement("li");
      item.textContent = name + ": " + (present ? "vorhanden" : "fehlt");
      item.className = present ? "ok" : "missing";
      list.appendChild(item);
    }
  }

  // --- session windows ---

  function nextSessionAddress() {
    sessionCounter += 1;
    return location.origin + "/session.html?sitzung=" + Date.now().toString(36) + "-" + sessionCounter;
  }

  function openSession(address) {
    show("session-result", "…");
    call("veskOpenSession", [address]).then(
      () => show("session-result", "geöffnet: " + address, "ok"),
      (error) => show("session-result", "abgelehnt: " + errorText(error), "error"));
  }

  // --- sending files ---

  function bytes(text) { return new TextEncoder().encode(text); }

  function pseudoRandomBytes(length, seed) {
    const data = new Uint8Array(length);
    let state = seed >>> 0;
    for (let i = 0; i < length; i++) {
      state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
      data[i] = state >>> 24;
    }
    return data;
  }

  function base64(data) {
    let text = "";
    for (let i = 0; i < data.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function transferId() {
    const random = new Uint8Array(8);
    crypto.getRandomValues(random);
    return Array.from(random, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  // Each demo is a list of folders ({name, dir: true}) and files ({name, data}).
  const DEMOS = {
    files: () => [
      { name: "hallo.txt", data: bytes("Hallo vom Entwicklungsserver.\n") },
      { name: "Übersicht äöü.txt", data: bytes("Umlaute im Namen und im Inhalt: äöüß\n") },
      { name: "leer.txt", data: new Uint8Array(0) },
    ],
    folder: () => [
      { name: "Ordner", dir: true },
      { name: "Ordner/notiz.txt", data: bytes("Eine Datei im Ordner.\n") },
      { name: "Ordner/Unterordner", dir: true },
      { name: "Ordner/Unterordner/daten.bin", data: pseudoRandomBytes(700 * 1024, 7) },
      { name: "Ordner/leer", dir: true },
    ],
    large: () => [{ name: "gross.bin", data: pseudoRandomBytes(12 * 1024 * 1024, 42) }],
    invalid: () => [{ name: "../ausserhalb.txt", data: bytes("darf nicht ankommen\n") }],
  };

  async function send(demo) {
    const entries = DEMOS[demo]();
    const id = transferId();
    const progress = $("progress");
    const calls = entries.map((e) => (e.dir ? 1 : Math.max(1, Math.ceil(e.data.length / CHUNK_BYTES))));
    progress.max = calls.reduce((a, b) => a + b, 0) + 1;
    progress.value = 0;
    show("send-result", "sende " + entries.length + " Einträge (Übertragung " + id + ") …");
    try {
      for (const entry of entries) {
        if (entry.dir) {
          await call("veskSaveChunk", [id, entry.name, "", true]);
          progress.value += 1;
          continue;
        }
        let offset = 0;
        do {
          const piece = entry.data.subarray(offset, offset + CHUNK_BYTES);
          await call("veskSaveChunk", [id, entry.name, base64(piece), false]);
          offset += CHUNK_BYTES;
          progress.value += 1;
        } while (offset < entry.data.length);
      }
      const count = await call("veskSaveDone", [id]);
      progress.value = progress.max;
      show("send-result", count + " Einträge in der Zwischenablage", "ok");
    } catch (error) {
      show("send-result", "Fehler: " + errorText(error), "error");
    }
  }

  // --- keys the program forwards ---

  function installKeyLog() {
    window.veskKey = function (direction, key, modifiers) {
      const list = $("keys");
      const item = document.createElement("li");
      const held = modifiers
        ? ["alt", "ctrl", "shift", "meta"].filter((name) => modifiers[name]).join("+")
        : "";
      item.textContent = new Date().toLocaleTimeString() + "  " + direction + "  " + key +
        (held ? "  (" + held + ")" : "");
      list.insertBefore(item, list.firstChild);
      $("key-count").textContent = String(list.children.length);
    };
  }

  // --- title (session page) ---

  function setTitle(text) {
    call("veskSetTitle", [text]).then(
      () => show("title-result", "Titel gesetzt: " + JSON.stringify(text), "ok"),
      (error) => show("title-result", "Fehler: " + errorText(error), "error"));
  }

  function start() {
    installKeyLog();
    showVersion();
    showFunctions();
    $("session-address").value = nextSessionAddress();
    $("open-session").onclick = () => {
      openSession($("session-address").value);
      $("session-address").value = nextSessionAddress();
    };
    $("open-invalid").onclick = () => openSession(location.origin + "/konsole");
    for (const button of document.querySelectorAll("[data-demo]")) {
      button.onclick = () => send(button.dataset.demo);
    }
    if ($("set-title")) {
      $("set-title").onclick = () => setTitle($("title").value);
    }
  }

  document.addEventListener("DOMContentLoaded", start);
})();
