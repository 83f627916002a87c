#!/usr/bin/env python3
"""Runs wincheck.exe under Wine and checks the report it writes beside itself.

Wine has no browser runtime: the browser checks must say so (SKIP), and the checks that Wine
can do (clipboard, keyboard hook) must pass.
"""
import os
import subprocess
import sys


def main():
    runner, program = sys.argv[1], sys.argv[2]
    report_path = os.path.join(os.path.dirname(program), "wincheck-report.txt")
    if os.path.exists(report_path):
        os.remove(report_path)
    env = dict(os.environ, VESK_WINE_TIMEOUT="120")
    result = subprocess.run([runner, program], env=env, capture_output=True, timeout=180)
    if not os.path.exists(report_path):
        print("no report; exit code", result.returncode, result.stderr.decode(errors="replace"))
        return 1
    with open(report_path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    print("\n".join(lines))
    failures = []

    def expect(condition, text):
        if not condition:
            failures.append(text)

    expect(lines and lines[0].startswith("wincheck Windows ") and "Wine" in lines[0],
           "first line names the system and Wine")
    for check in ("Laufzeit", "Start-up-Skript im ersten Dokument", "Aufruf hin und zurück",
                  "Aufruf anderer Herkunft abgewiesen", "Sandbox-Seite abgewiesen", "DPI-Skalierung",
                  "Fokus nach Aktivierung", "DPI-Bewusstsein",
                  "Zwei Ansichten auf zwei Threads, ein Datenordner",
                  "Seitenprozesse beendet: beide Seiten zurück",
                  "Browser-Prozess beendet: beide Seiten zurück",
                  "Taste an vertraute echte Seite", "Sandbox nach Umleitung abgewiesen",
                  "Sandbox nach 304 beim Neuladen abgewiesen", "Taste nach Ende des GPU-Prozesses",
                  "F5 und Strg+R an die Seite, kein Neuladen",
                  "window.open und target=_blank ohne Fenster",
                  "Berechtigung einer fremden Seite ohne Rückfrage verweigert",
                  "Update mit gzip und Content-Length",
                  "Unbekanntes Zertifikat: eigene Meldung, nichts vertraut",
                  "Download einer fremden Seite verweigert",
                  "Download des Servers unter freiem Namen", "Ersatzfenster verborgen bereit",
                  "Ersatzfenster zeigt die Sitzung", "Neues Ersatzfenster nach der Sitzung"):
        expect(any(line.startswith("SKIP " + check + ":") for line in lines),
               check + " is skipped under Wine")
    expect("SKIP Laufzeit: unter Wine gibt es keine; Result: 80070002" in lines,
           "the runtime check says why")
    for check in ("Sitzungstaste Alt+Tab", "Sitzungstaste Alt+Esc"):
        expect(any(line.startswith("SKIP " + check + ":") for line in lines),
               check + " is skipped under Wine")
    expect(any(line.startswith("Info LowLevelHooksTimeout: ") for line in lines),
           "the hooks' time-out is reported")
    for check in ("Zwischenablage", "Tastatur-Hook", "Sitzungstaste Strg+Esc",
                  "Sitzungstaste Win links", "Gesperrte Sitzung"):
        expect(any(line.startswith("PASS " + check + ":") for line in lines), check + " passes")
    # The update's swap and restart run under Wine as on Windows; whether the restarted program
    # may come to the front depends on wincheck's own window being in front first.
    for check in ("Update-Tausch", "Neustart mit Argumenten"):
        expect(any(line.startswith("PASS " + check + ":") for line in lines), check + " passes")
    expect(any(line.startswith(("PASS Vordergrund nach Neustart:",
                                "SKIP Vordergrund nach Neustart:")) for line in lines),
           "the foreground check passes or says why it cannot")
    for check in ("Update-Frist bei stummem Server", "Update-Überspringen beim blockierten Lesen",
                  "Update-Anfragen danach, Prozess lebt", "Update über Proxy mit Anmeldung"):
        expect(any(line.startswith("PASS " + check + ":") for line in lines), check + " passes")
    # wincheck's own HTTPS server: Wine 8's Schannel cannot be a server; a Wine that can must
    # show the refusal and the page behind it.
    for check in ("WinHTTP lehnt unbekanntes Zertifikat ab", "HTTPS-Server von wincheck antwortet"):
        expect(any(line.startswith("PASS " + check + ":") or
                   line.startswith("SKIP " + check + ": Wines Schannel kann nicht TLS-Server sein")
                   for line in lines), check + " passes or names Wine's missing TLS server")
    expect(lines[-1] == "Ergebnis: in Ordnung", "no failure")
    # Its DPI check means something on Windows only with the program's manifest inside (Wine
    # answers the same without it).
    with open(program, "rb") as f:
        image = f.read()
    expect(b"<dpiAwareness" in image and b"PerMonitorV2</dpiAwareness>" in image,
           "wincheck.exe holds the program's manifest (per-monitor V2)")
    expect(result.returncode == 0, "exit code 0, not %d" % result.returncode)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
