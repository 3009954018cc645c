#!/usr/bin/python3
"""A real SMTP server for the integration tests, on aiosmtpd.

It listens on 127.0.0.1 (port 0: a free port the system chooses), writes the port into
FOLDER/port once it accepts connections, and stores every message it accepts in its own
folder FOLDER/messages/NNNN/ with these files:

  mail_from  the reverse path of MAIL FROM
  rcpt_to    the accepted recipients, one per line
  login      the user name of a successful login; absent without one
  helo       the name the client greeted with
  data       the message bytes, after the server removed the transparency dots

Every command line it reads, from any client, is appended to FOLDER/commands (the secrets of
an AUTH line masked), so a test can also see what was said in sessions that carried no mail.

A message folder appears whole (it is written beside and renamed), so a reader that sees it
can read every file. The server ends on SIGTERM or SIGINT, and by itself after --lifetime
seconds, so a test that loses track of it cannot leave it running for long.
"""

import argparse
import asyncio
import base64
import binascii
import logging
import os
import signal
import ssl
import sys
import time

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--folder", required=True, help="where the port and the messages go")
    p.add_argument("--host", default="127.0.0.1", help="the address to listen on, e.g. ::1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--hostname", default="mx.test", help="the name in the greeting")
    p.add_argument("--user", default="", help="offer AUTH LOGIN and PLAIN, accepting this user")
    p.add_argument("--password", default="")
    p.add_argument("--auth-mechanism", action="append", default=[], metavar="NAME",
                   choices=["LOGIN", "PLAIN"],
                   help="offer only these of LOGIN and PLAIN (default: both) when --user is set")
    p.add_argument("--auth-required", action="store_true", help="refuse mail before a login")
    p.add_argument("--token", default="",
                   help="offer AUTH XOAUTH2 and OAUTHBEARER for --user, accepting this access "
                        "token in exactly the initial response RFC 7628 and the XOAUTH2 "
                        "convention give")
    p.add_argument("--token-file", default="",
                   help="offer AUTH XOAUTH2 and OAUTHBEARER for --user, accepting the access tokens "
                        "this file lists as \"TOKEN EXPIRY\" lines until their expiry (seconds "
                        "since 1970), as token_service.py writes them; read at each login")
    p.add_argument("--oauth-host", default="127.0.0.1",
                   help="the host an OAUTHBEARER initial response must name")
    p.add_argument("--reject-rcpt", action="append", default=[], metavar="ADDRESS",
                   help="answer RCPT TO for this address with --reject-reply")
    p.add_argument("--reject-reply", default="550 5.1.1 Recipient rejected")
    p.add_argument("--rcpt-reply", action="append", default=[], metavar="ADDRESS=REPLY",
                   help="answer RCPT TO for this address with REPLY, once for each time this "
                        "option names it; then accept it")
    p.add_argument("--max-recipients", type=int, default=0,
                   help="take at most this many recipients in one transaction (0: no limit)")
    p.add_argument("--too-many-reply", default="452 4.5.3 Too many recipients",
                   help="the answer to a RCPT TO past --max-recipients")
    p.add_argument("--require-fqdn-helo", action="store_true",
                   help="refuse a HELO or EHLO name that is neither a name with a dot nor an "
                        "address literal")
    p.add_argument("--reject-data", default="",
                   help="answer the end of every message with this reply instead of 250")
    p.add_argument("--data-size-limit", type=int, default=64 * 1024 * 1024)
    p.add_argument("--smtputf8", action="store_true",
                   help="offer SMTPUTF8 (RFC 6531) and take UTF-8 in commands; without it, a "
                        "command that holds a byte outside ASCII is answered 500")
    p.add_argument("--tls-cert", default="", help="certificate file for STARTTLS or implicit TLS")
    p.add_argument("--tls-key", default="")
    p.add_argument("--require-starttls", action="store_true",
                   help="offer STARTTLS, and neither offer AUTH nor accept anything else before it")
    p.add_argument("--implicit-tls", action="store_true",
                   help="speak TLS from the first byte instead of offering STARTTLS")
    p.add_argument("--lifetime", type=float, default=600.0, help="seconds before it ends itself")
    args = p.parse_args(argv)
    if (args.require_starttls or args.implicit_tls) and not (args.tls_cert and args.tls_key):
        p.error("TLS needs --tls-cert and --tls-key")
    return args


class Recorder:
    """The handler of the server: decides on recipients and stores accepted messages."""

    def __init__(self, args):
        self.args = args
        self.messages = os.path.join(args.folder, "messages")
        os.makedirs(self.messages, exist_ok=True)
        self.count = 0
        self.rcpt_replies = {}
        for entry in args.rcpt_reply:
            address, reply = entry.split("=", 1)
            self.rcpt_replies.setdefault(address, []).append(reply)

    def accepted_token(self, token):
        """Whether token is --token, or one of --token-file's that has not expired."""
        if self.args.token and token == self.args.token.encode():
            return True
        if not self.args.token_file or not os.path.exists(self.args.token_file):
            return False
        with open(self.args.token_file, "rb") as f:
            for line in f:
                fields = line.split()
                if len(fields) == 2 and fields[0] == token and int(fields[1]) > time.time():
                    return True
        return False

    @staticmethod
    def given_token(args):
        """The bearer token of an initial response, or b"" without one."""
        try:
            given = base64.b64decode(args[1], validate=True) if len(args) >= 2 else b""
        except binascii.Error:
            return b""
        marker = given.rfind(b"auth=Bearer ")
        return given[marker + 12:].rstrip(b"\x01") if marker >= 0 else b""

    async def auth_XOAUTH2(self, server, args):
        token = self.given_token(args)
        expected = b"user=%s\x01auth=Bearer %s\x01\x01" % (self.args.user.encode(), token)
        return await self.check_token(server, args, expected, b"", self.accepted_token(token))

    async def auth_OAUTHBEARER(self, server, args):
        port = server.transport.get_extra_info("sockname")[1]
        token = self.given_token(args)
        expected = b"n,a=%s,\x01host=%s\x01port=%d\x01auth=Bearer %s\x01\x01" % (
            self.args.user.encode(), self.args.oauth_host.encode(), port, token)
        return await self.check_token(server, args, expected, b"\x01", self.accepted_token(token))

    async def check_token(self, server, args, expected, answer, accepted):
        """The initial response must be exactly the expected one. A wrong one is refused the
        way the large providers do: a 334 challenge with a JSON status, the client's answer
        (an empty line, or 0x01 for OAUTHBEARER), then 535."""
        if len(args) < 2:
            return AuthResult(success=False, handled=False, message="501 5.5.2 initial response required")
        try:
            given = base64.b64decode(args[1], validate=True)
        except binascii.Error:
            return AuthResult(success=False, handled=False, message="501 5.5.2 bad base64")
        if given == expected and accepted:
            return AuthResult(success=True, auth_data=self.args.user.encode())
        status = b'{"status":"401","schemes":"bearer","scope":"https://mail.test/"}'
        reply = await server.challenge_auth(status)
        if reply is MISSING:
            return AuthResult(success=False, handled=True)
        if reply != answer:
            return AuthResult(success=False, handled=False,
                              message="501 5.5.2 the answer to the challenge is wrong")
        return AuthResult(success=False, handled=False,
                          message="535 5.7.8 Username and Password not accepted")

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        if self.args.require_fqdn_helo and not fully_qualified(hostname):
            return ["504 5.5.2 <%s>: Helo command rejected: need fully-qualified hostname"
                    % hostname]
        session.host_name = hostname
        return responses

    async def handle_HELO(self, server, session, envelope, hostname):
        if self.args.require_fqdn_helo and not fully_qualified(hostname):
            return ("504 5.5.2 <%s>: Helo command rejected: need fully-qualified hostname"
                    % hostname)
        session.host_name = hostname
        return "250 {}".format(server.hostname)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.args.reject_rcpt:
            return self.args.reject_reply
        if self.rcpt_replies.get(address):
            return self.rcpt_replies[address].pop(0)
        if self.args.max_recipients and len(envelope.rcpt_tos) >= self.args.max_recipients:
            return self.args.too_many_reply
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.args.reject_data:
            return self.args.reject_data
        self.count += 1
        name = "%04d" % self.count
        partial = os.path.join(self.messages, "." + name)
        os.makedirs(partial)
        files = {
            "mail_from": envelope.mail_from.encode("utf-8", "surrogateescape"),
            "rcpt_to": "".join(r + "\n" for r in envelope.rcpt_tos).encode("utf-8", "surrogateescape"),
            "helo": (session.host_name or "").encode("utf-8", "surrogateescape"),
            "data": envelope.original_content,
        }
        if session.authenticated:
            files["login"] = session.auth_data
        for file, content in files.items():
            with open(os.path.join(partial, file), "wb") as f:
                f.write(content)
        os.rename(partial, os.path.join(self.messages, name))
        return "250 OK queued as " + name


def fully_qualified(name):
    """A name with a dot, or an address literal, as relays that check the greeting want it."""
    if name.startswith("[") and name.endswith("]"):
        return True
    return "." in name and not name.lower().startswith("localhost")


class CommandRecorder(logging.Handler):
    """Appends each command line the server logs as read ("peer >> line") to a file."""

    def __init__(self, path):
        super().__init__(logging.INFO)
        self.path = path

    def emit(self, record):
        if record.msg == "%r >> %r" and len(record.args) == 2 and isinstance(record.args[1], bytes):
            with open(self.path, "ab") as f:
                f.write(record.args[1] + b"\n")


def authenticator(user, password):
    def check(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == user.encode() and auth_data.password == password.encode())
        if not ok:  # not handled: the server answers "535 5.7.8 Authentication credentials invalid"
            return AuthResult(success=False, handled=False)
        return AuthResult(success=True, auth_data=auth_data.login)
    return check


def tls_context(args):
    if not args.tls_cert:
        return None
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.tls_cert, args.tls_key)
    return context


async def serve(args):
    recorder = Recorder(args)
    context = tls_context(args)
    options = dict(hostname=args.hostname, data_size_limit=args.data_size_limit,
                   auth_require_tls=False, auth_required=args.auth_required,
                   enable_SMTPUTF8=args.smtputf8)
    exclude = [] if args.token or args.token_file else ["XOAUTH2", "OAUTHBEARER"]
    if args.user:
        options["authenticator"] = authenticator(args.user, args.password)
        if args.auth_mechanism:
            exclude += [m for m in ("LOGIN", "PLAIN") if m not in args.auth_mechanism]
    else:
        exclude += ["LOGIN", "PLAIN"]
    options["auth_exclude_mechanism"] = exclude
    if context and not args.implicit_tls:
        options.update(tls_context=context, require_starttls=args.require_starttls,
                       auth_require_tls=args.require_starttls)

    command_log = logging.getLogger("mail.log")
    command_log.setLevel(logging.INFO)
    command_log.propagate = False
    command_log.addHandler(CommandRecorder(os.path.join(args.folder, "commands")))

    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(recorder, **options), host=args.host,
                                      port=args.port,
                                      ssl=context if args.implicit_tls else None)
    port = server.sockets[0].getsockname()[1]
    port_file = os.path.join(args.folder, "port")
    with open(port_file + ".new", "w") as f:
        f.write("%d\n" % port)
    os.rename(port_file + ".new", port_file)

    stop = asyncio.Event()
    for s in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(s, stop.set)
    try:
        await asyncio.wait_for(stop.wait(), args.lifetime)
    except asyncio.TimeoutError:
        print("smtp_server: lifetime over, ending", file=sys.stderr)
    server.close()
    await server.wait_closed()


def main(argv):
    asyncio.run(serve(parse_args(argv)))


if __name__ == "__main__":
    main(sys.argv[1:])
