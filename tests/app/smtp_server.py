"""A real SMTP server on 127.0.0.1 for the error report tests (aiosmtpd).

usage: smtp_server.py FOLDER USER PASSWORD

Listens on a free port, which it writes to FOLDER/port once it accepts connections.
Accepts AUTH PLAIN and LOGIN without TLS for the one account USER/PASSWORD; mail without
a login is accepted too (the test checks which it was). Each message goes to
FOLDER/message-N.eml as received and FOLDER/message-N.json as the test reads it: envelope,
login, headers and the MIME parts. Stops when its standard input closes.
"""
import asyncio
import email
import email.policy
import json
import os
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

folder, user, password = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
count = 0


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == user and auth_data.password == password
    return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        global count
        count += 1
        base = os.path.join(folder, "message-%d" % count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        msg = email.message_from_bytes(envelope.original_content, policy=email.policy.compat32)
        parts = []
        for part in msg.walk():
            payload = None if part.is_multipart() else part.get_payload(decode=True).decode("utf-8")
            parts.append({
                "content_type": part.get("Content-Type", ""),
                "transfer_encoding": part.get("Content-Transfer-Encoding", ""),
                "payload": payload,
            })
        login = session.auth_data.login if session.authenticated else None
        summary = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": login.decode() if isinstance(login, bytes) else login,
            "headers": [[k, v] for k, v in msg.items()],
            "parts": parts,
        }
        with open(base + ".json.tmp", "w") as f:
            json.dump(summary, f)
        os.replace(base + ".json.tmp", base + ".json")
        return "250 Message accepted for delivery"


async def main():
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(Handler(), authenticator=authenticate, auth_require_tls=False), "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    with open(os.path.join(folder, "port.tmp"), "w") as f:
        f.write(str(port))
    os.replace(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
    stop = asyncio.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), loop.call_soon_threadsafe(stop.set)), daemon=True).start()
    await stop.wait()
    server.close()


asyncio.run(main())
