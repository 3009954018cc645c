#!/usr/bin/python3
"""Parses a message with Python's email package, as an independent reader of what was sent.

  email_parts.py MESSAGE_FILE OUT_FOLDER

Writes, for every part in walk order (the message itself first, containers included):
  OUT_FOLDER/N.type      the content type, e.g. multipart/mixed or text/plain
  OUT_FOLDER/N.filename  the file name of the part, empty when it has none
  OUT_FOLDER/N.payload   the decoded body of a leaf part (Base64 and quoted-printable undone)
  OUT_FOLDER/N.text      the text of a leaf text part read in its charset, as UTF-8; else empty
and OUT_FOLDER/subject with the message's Subject as the reader shows it (encoded words
decoded), as UTF-8, OUT_FOLDER/headers with every header field of the message itself as
"Name: value", one a line, values as the reader shows them, and OUT_FOLDER/defects with one
line per defect the parser found (empty: a clean message).
"""

import email
import email.policy
import os
import sys


def text_of(part):
    if part.is_multipart() or part.get_content_maintype() != "text":
        return ""
    return part.get_content()


def main(message_file, out):
    with open(message_file, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    defects = []
    for n, part in enumerate(message.walk()):
        defects += ["%d: %s" % (n, type(d).__name__) for d in part.defects]
        files = {
            "type": part.get_content_type().encode(),
            "filename": (part.get_filename() or "").encode("utf-8", "surrogateescape"),
            "payload": b"" if part.is_multipart() else (part.get_payload(decode=True) or b""),
            "text": text_of(part).encode("utf-8", "surrogateescape"),
        }
        for suffix, content in files.items():
            with open(os.path.join(out, "%d.%s" % (n, suffix)), "wb") as f:
                f.write(content)
    with open(os.path.join(out, "subject"), "wb") as f:
        f.write(str(message["subject"] or "").encode("utf-8", "surrogateescape"))
    with open(os.path.join(out, "headers"), "wb") as f:
        for name, value in message.items():
            line = "%s: %s\n" % (name, " ".join(str(value).splitlines()))
            f.write(line.encode("utf-8", "surrogateescape"))
    with open(os.path.join(out, "defects"), "w") as f:
        f.write("".join(d + "\n" for d in defects))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
