#!/usr/bin/env python3
"""A loopback HTTP server that answers like an AI provider, for the tests.

    fake_provider.py PORT_FILE LOG_FILE

Listens on 127.0.0.1 (a free port, written to PORT_FILE once it listens) and
appends one JSON line per request to LOG_FILE: method, path, headers (names
in lower case) and body. The first path segment chooses the behaviour, so one
server serves every case: http://127.0.0.1:PORT/SCENARIO/v1 is a service
address, and requests go to .../models, .../chat/completions or .../messages.

Scenarios: ok, fenced, prose, malformed, badjson, schema, slow, redirect,
error401, error404, error429, error500, error418, rf400, length, refusal,
empty (no models listed), manymodels.
"""
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT_FILE, LOG_FILE = sys.argv[1], sys.argv[2]
LOG_LOCK = threading.Lock()

EXPLANATION = {
    "what": "Un cache de vignettes.",
    "origin": "Le bureau",
    "consequence": "Les vignettes seront recalculées.",
    "recommendation": "Supprimable",
    "confidence": "HIGH",
    "advice": "Vous pouvez le supprimer.",
}
SUMMARY = {
    "overview": "Beaucoup de caches.",
    "actions": [
        {"title": f"Action {i}", "detail": f"Détail {i}", "category": "Caches"} for i in range(1, 6)
    ],
}
SEARCH = {
    "location": "Downloads",
    "kind": "",
    "minSizeMib": 100,
    "maxSizeMib": 0,
    "olderThanDays": 365,
    "newerThanDays": 0,
    "extensions": [" .MP4", "..mkv", ".", "abcdefghijklm"],
    "nameContains": [],
    "sort": "",
    "explanation": "Les grosses vidéos anciennes des téléchargements.",
}
OUT_OF_SCHEMA = {
    "explain": dict(EXPLANATION, recommendation="peut-être"),
    "summary": {"overview": "Sans actions."},
    "search": dict(SEARCH, kind="folder"),
}


def task_of(body):
    text = json.dumps(body, ensure_ascii=False)
    if "métadonnées d'un fichier" in text:
        return "explain"
    if "éléments nettoyables" in text:
        return "summary"
    return "search"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body,
        }
        with LOG_LOCK, open(LOG_FILE, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def send(self, status, payload, headers=()):
        data = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.record("")
        self.answer(None)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length).decode("utf-8")
        self.record(raw)
        self.answer(json.loads(raw))

    def answer(self, body):
        parts = self.path.strip("/").split("/")
        scenario, endpoint = parts[0], parts[-1]
        if scenario == "slow":
            time.sleep(4)
        if scenario == "redirect":
            port = self.server.server_address[1]
            target = f"http://127.0.0.1:{port}/ok/v1/{endpoint}"
            return self.send(302, {"moved": target}, [("Location", target)])
        if scenario.startswith("error"):
            status = int(scenario[5:])
            return self.send(status, {"error": {"message": f"fake failure {status}"}})
        if endpoint == "models":
            if scenario == "empty":
                return self.send(200, {"object": "list"})
            if scenario == "manymodels":
                data = [{"id": f"m{i:03}"} for i in range(301, 0, -1)]
                return self.send(200, {"data": data})
            if scenario == "badjson":
                return self.send(200, b"this is no list")
            return self.send(
                200,
                {"models": [{"name": "models/b-model"}, {"id": "a-model"}, {"id": 7, "name": "c"},
                            {"other": 1}, {"id": "a-model"}]},
            )
        if scenario == "badjson":
            return self.send(200, b"<html>busy</html>")
        if scenario == "rf400" and "response_format" in body:
            return self.send(400, {"error": {"message": "response_format is not supported"}})
        task = task_of(body)
        answer = {"explain": EXPLANATION, "summary": SUMMARY, "search": SEARCH}[task]
        if scenario == "schema":
            answer = OUT_OF_SCHEMA[task]
        content = json.dumps(answer, ensure_ascii=False)
        if scenario == "fenced":
            content = "```json\n" + content + "\n```"
        elif scenario == "prose":
            content = "Voici ma réponse : " + content + " J'espère que cela aide."
        elif scenario == "malformed":
            content = "Je ne sais pas répondre en JSON."
        if endpoint == "messages":
            half = len(content) // 2
            return self.send(
                200,
                {
                    "content": [
                        {"type": "thinking", "thinking": "{ignored}"},
                        {"type": "text", "text": content[:half]},
                        {"type": "text", "text": content[half:]},
                    ],
                    "stop_reason": "refusal" if scenario == "refusal" else
                    "max_tokens" if scenario == "length" else "end_turn",
                    "usage": {"input_tokens": 1000000, "output_tokens": 1000000},
                },
            )
        self.send(
            200,
            {
                "model": "fake-model-1",
                "choices": [
                    {
                        "finish_reason": "length" if scenario == "length" else "stop",
                        "message": {
                            "role": "assistant",
                            "content": content,
                            "refusal": "non" if scenario == "refusal" else None,
                        },
                    }
                ],
                "usage": {"prompt_tokens": 120, "completion_tokens": 30},
            },
        )


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(PORT_FILE + ".part", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(PORT_FILE + ".part", PORT_FILE)
server.serve_forever()
