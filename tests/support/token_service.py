#!/usr/bin/python3
"""An OAuth 2 token service for the integration tests, over HTTPS on 127.0.0.1.

It listens on a free port, writes the port into FOLDER/port once it accepts connections, and
answers as RFC 6749 (authorization code, refresh token, client credentials), RFC 8628 (device
authorization) and RFC 7636 (PKCE with S256 only) say:

  POST /devicecode   a device code, a user code, the verification URI, the interval
  GET  /authorize    a 302 to the redirect URI with a code (or error=access_denied) and the state
  POST /token        tokens for a granted code, device code, refresh token or client credentials

Refresh tokens rotate: each one is good for one refresh. Every access token it issues is appended
to FOLDER/access_tokens as "TOKEN EXPIRY" (seconds since 1970), which smtp_server.py reads
(--token-file) to accept exactly those, until EXPIRY. What a test wants next it writes into
FOLDER as a file of that name, read at each request:

  approve      the person approved the device code (else: authorization_pending)
  deny         the person refused (device: access_denied; browser: error=access_denied)
  revoked      every refresh token is revoked (invalid_grant)
  unavailable  the token endpoint answers 503 temporarily_unavailable

Every token and code it gives out is appended to FOLDER/secrets, one a line. Each request to
/token and /devicecode is appended to FOLDER/requests as one JSON line (path,
grant_type, whether a refresh token was sent and was good, seconds since the last device poll);
no secret goes there. The service ends on SIGTERM, or by itself after --lifetime seconds.

"browse URL" (another mode) plays the browser: it gets the authorization URL (trusting --cafile),
takes the redirect's Location, changes its state with --wrong-state, gets that address and
prints the page's status; --print-location prints the address instead of getting it.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import secrets
import signal
import ssl
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--folder", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--client-id", default="quillet-test")
    p.add_argument("--client-secret", default="", help="required of the client when set")
    p.add_argument("--expires-in", type=int, default=3600,
                   help="the expires_in of access tokens; 0 leaves it out")
    p.add_argument("--real-life", type=int, default=0,
                   help="how long the SMTP server accepts an access token (0: --expires-in)")
    p.add_argument("--interval", type=int, default=1, help="the device flow's polling interval")
    p.add_argument("--device-expires", type=int, default=600)
    p.add_argument("--slow-down-once", action="store_true",
                   help="answer the first device poll with slow_down")
    p.add_argument("--no-refresh-token", action="store_true")
    p.add_argument("--lifetime", type=float, default=600.0)
    return p.parse_args(argv)


class Service:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.devices = {}       # device code -> {"user_code", "expires", "last_poll"}
        self.codes = {}         # authorization code -> what it was issued for
        self.refresh = set()    # refresh tokens still good
        self.slowed = False

    def flag(self, name):
        return os.path.exists(os.path.join(self.args.folder, name))

    def secret(self, value):
        """Notes a secret it gave out in FOLDER/secrets, for tests that look for leaks."""
        with open(os.path.join(self.args.folder, "secrets"), "a") as f:
            f.write(value + "\n")
        return value

    def record(self, entry):
        with open(os.path.join(self.args.folder, "requests"), "a") as f:
            f.write(json.dumps(entry) + "\n")

    def issue(self, with_refresh):
        access = self.secret("at-" + secrets.token_urlsafe(24))
        life = self.args.real_life or self.args.expires_in or 3600
        with open(os.path.join(self.args.folder, "access_tokens"), "a") as f:
            f.write("%s %d\n" % (access, int(time.time()) + life))
        answer = {"access_token": access, "token_type": "Bearer"}
        if self.args.expires_in:
            answer["expires_in"] = self.args.expires_in
        if with_refresh and not self.args.no_refresh_token:
            token = self.secret("rt-" + secrets.token_urlsafe(24))
            self.refresh.add(token)
            answer["refresh_token"] = token
        return 200, answer

    def client_ok(self, form):
        if form.get("client_id") != self.args.client_id:
            return False
        return not self.args.client_secret or form.get("client_secret") == self.args.client_secret

    def device(self, form, port):
        self.record({"path": "/devicecode", "scope": form.get("scope", "")})
        if not self.client_ok(form):
            return 401, {"error": "invalid_client", "error_description": "Unknown client."}
        code = self.secret("dc-" + secrets.token_urlsafe(16))
        user_code = "WDJB-MJHT"
        self.devices[code] = {"user_code": user_code,
                              "expires": time.time() + self.args.device_expires,
                              "last_poll": None}
        uri = "https://127.0.0.1:%d/device" % port
        return 200, {"device_code": code, "user_code": user_code, "verification_uri": uri,
                     "verification_uri_complete": uri + "?user_code=" + user_code,
                     "expires_in": self.args.device_expires, "interval": self.args.interval}

    def token(self, form):
        grant = form.get("grant_type", "")
        entry = {"path": "/token", "grant_type": grant}
        if "refresh_token" in form:
            entry["refresh_token_good"] = form["refresh_token"] in self.refresh
        try:
            if self.flag("unavailable"):
                return 503, {"error": "temporarily_unavailable"}
            if not self.client_ok(form):
                return 401, {"error": "invalid_client", "error_description": "Unknown client."}
            if grant == "urn:ietf:params:oauth:grant-type:device_code":
                return self.device_poll(form, entry)
            if grant == "authorization_code":
                issued = self.codes.pop(form.get("code", ""), None)
                verifier = form.get("code_verifier", "").encode()
                challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier).digest()).rstrip(b"=")
                if (not issued or issued["redirect_uri"] != form.get("redirect_uri")
                        or issued["challenge"] != challenge.decode()):
                    return 400, {"error": "invalid_grant", "error_description": "Bad code."}
                return self.issue(True)
            if grant == "refresh_token":
                token = form.get("refresh_token", "")
                if self.flag("revoked") or token not in self.refresh:
                    return 400, {"error": "invalid_grant",
                                 "error_description": "Token has been expired or revoked."}
                self.refresh.discard(token)
                return self.issue(True)
            if grant == "client_credentials":
                return self.issue(False)
            return 400, {"error": "unsupported_grant_type"}
        finally:
            self.record(entry)

    def device_poll(self, form, entry):
        device = self.devices.get(form.get("device_code", ""))
        if not device:
            return 400, {"error": "invalid_grant"}
        now = time.time()
        if device["last_poll"] is not None:
            entry["since_last_poll"] = round(now - device["last_poll"], 3)
        device["last_poll"] = now
        if now > device["expires"]:
            return 400, {"error": "expired_token"}
        if self.args.slow_down_once and not self.slowed:
            self.slowed = True
            return 400, {"error": "slow_down"}
        if self.flag("deny"):
            return 400, {"error": "access_denied", "error_description": "The user said no."}
        if not self.flag("approve"):
            return 400, {"error": "authorization_pending"}
        del self.devices[form["device_code"]]
        return self.issue(True)

    def authorize(self, query):
        get = lambda name: query.get(name, [""])[0]
        redirect = get("redirect_uri")
        if (get("client_id") != self.args.client_id or get("response_type") != "code"
                or not redirect.startswith("http://127.0.0.1:")
                or get("code_challenge_method") != "S256" or not get("code_challenge")
                or not get("state")):
            return 400, None
        if self.flag("deny"):
            answer = {"error": "access_denied", "state": get("state")}
        else:
            code = self.secret("ac-" + secrets.token_urlsafe(16))
            self.codes[code] = {"redirect_uri": redirect, "challenge": get("code_challenge")}
            answer = {"code": code, "state": get("state")}
        return 302, redirect + "?" + urllib.parse.urlencode(answer)


def handler_for(service):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def answer(self, status, body):
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode()))
            with service.lock:
                if self.path == "/devicecode":
                    status, body = service.device(form, self.server.server_port)
                elif self.path == "/token":
                    status, body = service.token(form)
                else:
                    status, body = 404, {"error": "not_found"}
            self.answer(status, body)

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            if url.path != "/authorize":
                self.answer(404, {"error": "not_found"})
                return
            with service.lock:
                status, location = service.authorize(urllib.parse.parse_qs(url.query))
            if status != 302:
                self.answer(status, {"error": "invalid_request"})
                return
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()

    return Handler


def serve(args):
    service = Service(args)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_for(service))
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    port_file = os.path.join(args.folder, "port")
    with open(port_file + ".new", "w") as f:
        f.write("%d\n" % server.server_port)
    os.rename(port_file + ".new", port_file)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    threading.Timer(args.lifetime, server.shutdown).start()
    server.serve_forever()


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args):
        return None


def browse(argv):
    p = argparse.ArgumentParser(prog="token_service.py browse")
    p.add_argument("url")
    p.add_argument("--cafile", required=True)
    p.add_argument("--wrong-state", action="store_true")
    p.add_argument("--print-location", action="store_true")
    args = p.parse_args(argv)
    # No proxy of the environment: both addresses are this host's.
    opener = urllib.request.build_opener(
        urllib.request.ProxyHandler({}), NoRedirect,
        urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=args.cafile)))
    try:
        opener.open(args.url, timeout=20)
        print("no redirect", file=sys.stderr)
        return 1
    except urllib.error.HTTPError as e:
        if e.code != 302:
            print("authorize answered %d" % e.code, file=sys.stderr)
            return 1
        location = e.headers["Location"]
    if args.wrong_state:
        url = urllib.parse.urlsplit(location)
        query = [(k, "forged" if k == "state" else v) for k, v in urllib.parse.parse_qsl(url.query)]
        location = url._replace(query=urllib.parse.urlencode(query)).geturl()
    if args.print_location:
        print(location)
        return 0
    try:
        with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(location, timeout=20) as page:
            print(page.status)
    except urllib.error.HTTPError as e:
        print(e.code)
    return 0


def main(argv):
    if argv and argv[0] == "browse":
        return browse(argv[1:])
    serve(parse_args(argv))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
