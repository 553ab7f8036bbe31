#!/usr/bin/env python3
"""A small lobby service and its room servers, for the lobby client's tests.

Written from the protocol description in docs/lobby.md alone: it shares no
code with the client, only the "Net.Protocol" constants (read from a
power-user file when one is given). It listens on free ports of 127.0.0.1,
prints one JSON line per event on standard output (the first names the
ports), obeys control lines on standard input and stops by itself.

  fake_lobby.py [--poweruser FILE] [--user NAME:PASSWORD:ID]...
                [--challenge TYPE] [--salt HEX] [--refuse CODE] [--drop-on TYPE]
                [--update-info] [--players] [--known-player ID:NAME[:ROOM]]...
                [--order-member ID[:offline]]... [--zero-best] [--room-counts] [--versions]
                [--room KIND]... [--timeout SECONDS]
  fake_lobby.py --vectors FILE     writes the codec and key vectors

Room kinds: normal (confirms: message 8, room login 9, player data 8,
message of the day 10; with --players the room's player lists follow who
enters, changes and leaves; buddies added and ended by 120 come back as
the buddy table 19 and, asked by 118, as the buddy list 15, a buddy not
logged in named by --known-player; 117 answered with the search list 14 of
every user and known player whose name holds the text, 119 with the order
list 16 of the --order-member ids (announced by the order member table 20
at the room login), 121 with the player information 17 (statistics made
from the id; --zero-best gives every ranking a best of 0) and 122 kept as
the user's new texts; with --room-counts every room list change in a room
sends the room list 0 with the rooms' player counts again; 116 answered
with the preferred game list 13 of the listed games whose name holds the
query's name, whose map is its map and whose scoring is its scoring, each
when given; 200 relayed to everyone in the room, the sender too, and 201 to
its target and, with echo, back to the sender; with --versions the room
asks for the versions (12) at the room login), waiting
(confirms like normal but never sends the player's own data 8), silent
(takes the key, never confirms), full (message 13), drop (closes after the
key exchange).

Control lines: "quit"; "drop" (closes every connection); "keepalive" (a 202
to the newest connection); "message CODE TEXT" (a server message);
"packet TYPE HEX" (a packet of that body, encoded when a key is agreed);
"raw HEX" (bytes as they stand); "update-info" (the update information 18
to the newest connection, outside the login).
"""

import argparse
import asyncio
import configparser
import hashlib
import json
import os
import random
import struct
import sys

IDENTIFIER = 0xDEAD
HEADER = 8
OVERHEAD = 24
MAX_PACKET = 16383

DEFAULTS = {
    "lobbyprime": "32749",
    "lobbygenerator": "2",
    "lobbycheck1": "5641454C32434B31",
    "lobbycheck2": "5641454C32434B32",
    "lobbypasswordfiller": "VAEL2-TYPE1-FILL",
}

NAMES = {
    0: "room_list", 1: "player_list", 2: "game_list", 3: "server_message", 4: "url",
    5: "data_chunk", 6: "password_challenge", 7: "user_successful_login",
    8: "set_player_data_from_metaserver", 9: "room_login_successful",
    10: "message_of_the_day", 12: "send_versions", 13: "game_list_pref",
    14: "player_search_list", 15: "buddy_list", 16: "order_list", 17: "player_info",
    18: "update_info", 19: "update_player_buddy_list", 20: "update_order_member_list",
    21: "krelmed", 100: "login", 101: "room_login", 102: "logout", 103: "set_player_data",
    104: "create_game", 105: "remove_game", 106: "change_room", 107: "set_player_mode",
    108: "data_chunk_reply", 109: "password_response", 110: "request_full_update",
    111: "game_player_list", 112: "game_score", 113: "reset_game", 114: "start_game",
    115: "version_control", 116: "game_search_query", 117: "player_search_query",
    118: "buddy_query", 119: "order_query", 120: "update_buddy", 121: "player_info_query",
    122: "update_player_information", 200: "room_broadcast", 201: "directed_data",
    202: "keepalive", 203: "session_key",
}


class Constants:
    def __init__(self, path=None):
        values = dict(DEFAULTS)
        if path:
            parser = configparser.ConfigParser(interpolation=None, strict=False)
            parser.read(path)
            for section in parser.sections():
                if section.lower() == "net.protocol":
                    for key, value in parser.items(section):
                        if key in values:
                            values[key] = value.strip()
        self.prime = int(values["lobbyprime"])
        self.generator = int(values["lobbygenerator"])
        self.check1 = bytes.fromhex(values["lobbycheck1"])
        self.check2 = bytes.fromhex(values["lobbycheck2"])
        self.filler = values["lobbypasswordfiller"].encode("latin-1")


# ---------------------------------------------------------------- the body code

def encode(body, key, w1, w2, constants):
    n = len(body)
    size = n + OVERHEAD
    d = bytearray(w1.to_bytes(4, "little") + constants.check1 + bytes(body) + constants.check2 + w2.to_bytes(4, "little"))
    for i in range(1, size + 1):
        d[(i - 1) % size] ^= d[i % size]
        d[(i + 1) % size] ^= d[(i - 1) % size]
    for j in range(size - 1, -1, -1):
        d[j] ^= d[(j - 1) % size]
        d[(j - 3) % size] ^= d[j]
    for i in range(size):
        d[i] ^= key[i % 8]
    return bytes(d)


def decode(data, key, constants):
    """The body, or None when it fails its checks."""
    size = len(data)
    if size < OVERHEAD:
        return None
    d = bytearray(data)
    for i in range(size):
        d[i] ^= key[i % 8]
    for j in range(size):
        d[(j - 3) % size] ^= d[j]
        d[j] ^= d[(j - 1) % size]
    for i in range(size, 0, -1):
        d[(i + 1) % size] ^= d[(i - 1) % size]
        d[(i - 1) % size] ^= d[i % size]
    if bytes(d[4:12]) != constants.check1 or bytes(d[size - 12:size - 4]) != constants.check2:
        return None
    return bytes(d[12:size - 12])


# ---------------------------------------------------------------- keys and passwords

def public_key(exponents, constants):
    out = b""
    for x in exponents:
        out += pow(constants.generator, x, constants.prime).to_bytes(2, "little")
    return out


def session_key(exponents, peer, constants):
    out = b""
    for index, x in enumerate(exponents):
        value = int.from_bytes(peer[2 * index:2 * index + 2], "little")
        if value == 0 or value >= constants.prime:
            return None
        out += pow(value, x, constants.prime).to_bytes(2, "little")
    return out


def password_answer(password, salt, kind, constants):
    secret = password.encode("latin-1")
    if kind == 0:
        return (secret[:15] + b"\0").ljust(16, b"\0")
    if kind == 1:
        text = bytearray(constants.filler)
        piece = secret[:15] + b"\0"
        text[:len(piece)] = piece
        out = bytearray(text[i] ^ salt[i] for i in range(16))
        for i in range(1, 16):
            out[i] ^= out[i - 1]
        for i in range(1, 16):
            out[i] = (~(out[i - 1] * out[i])) & 0xFF
        return bytes(out)
    if kind == 2:
        scratch = bytearray(secret[:255])
        for i in range(min(16, len(scratch))):
            scratch[i] ^= salt[i]
        end = scratch.find(0)
        digested = bytes(scratch if end < 0 else scratch[:end])
        return (hashlib.md5(digested).hexdigest().encode() + b"\0").ljust(64, b"\0")
    return bytes(16)


def fresh_exponents(constants):
    return [random.SystemRandom().randrange(1, constants.prime - 1) for _ in range(4)]


# ---------------------------------------------------------------- packets

def packet(kind, body=b""):
    return struct.pack(">HhI", IDENTIFIER, kind, HEADER + len(body)) + body


def cstring(data, offset):
    end = data.find(b"\0", offset)
    if end < 0:
        return None, len(data)
    return data[offset:end].decode("latin-1"), end + 1


def describe(kind, body):
    """Named fields of a client packet; raises ValueError when malformed."""
    def need(size):
        if len(body) < size:
            raise ValueError("%s body of %d bytes is shorter than %d" % (NAMES.get(kind, kind), len(body), size))

    if kind == 203:
        need(8)
        return {"key": body[:8].hex()}
    if kind == 100:
        need(276)
        version, platform, flags, user_id, max_auth, data_size = struct.unpack(">hhIihh", body[:16])
        def text(at):
            return body[at:at + 32].split(b"\0")[0].decode("latin-1")
        country, padding = struct.unpack(">hh", body[272:276])
        return {"metaserver_version": version, "platform_type": platform, "flags": flags,
                "user_id": user_id, "max_authentication": max_auth, "player_data_size": data_size,
                "application": text(16), "build_date": text(48), "build_time": text(80),
                "username": text(112), "country_code": country}
    if kind == 101:
        need(33)
        name, _ = cstring(body, 32)
        if name is None:
            raise ValueError("room login name without its zero")
        return {"token": body[:32].hex(), "username": name}
    if kind == 103:
        return {"size": len(body), "data": body.hex()}
    if kind == 107:
        need(2)
        return {"mode": struct.unpack(">h", body[:2])[0]}
    if kind == 109:
        return {"size": len(body)}
    if kind in (102, 105, 110, 113, 118, 119, 202):
        if body:
            raise ValueError("%s carries %d bytes" % (NAMES[kind], len(body)))
        return {}
    if kind == 104:
        need(4)
        port, order = struct.unpack(">Hh", body[:4])
        return {"port": port, "order_flag": order, "game_data_size": len(body) - 4, "data": body[4:].hex()}
    if kind == 106:
        need(2)
        return {"room_id": struct.unpack(">h", body[:2])[0]}
    if kind == 108:
        need(16)
        return dict(zip(("flags", "type", "offset", "length"), struct.unpack(">iiii", body[:16])))
    if kind == 111:
        need(4)
        if (len(body) - 4) % 4:
            raise ValueError("player list of %d bytes" % len(body))
        ids = [struct.unpack(">I", body[at:at + 4])[0] for at in range(4, len(body), 4)]
        return {"game_id": struct.unpack(">i", body[:4])[0], "players": ids}
    if kind == 112:
        need(4 + 664)
        head = struct.unpack(">hhiiiihh", body[4:28])
        fields = dict(zip(("game_ended_code", "game_scoring", "game_version", "time_limit",
                           "actual_time_elapsed", "orvane_net_player_id", "number_of_players",
                           "number_of_teams"), head))
        players = []
        for index in range(16):
            at = 4 + 216 + 28 * index
            values = struct.unpack(">hhiiiiii", body[at:at + 28])
            players.append(values[7])
        fields["game_id"] = struct.unpack(">i", body[:4])[0]
        fields["player_ids"] = players
        return fields
    if kind == 114:
        need(12)
        return {"seconds": struct.unpack(">i", body[:4])[0], "tail": body[4:12].hex()}
    if kind == 115:
        need(16)
        return dict(zip(("platform", "version", "patch", "build"), struct.unpack(">iiii", body[:16])))
    if kind == 116:
        need(16)
        fields = list(struct.unpack(">8h", body[:16]))
        game, at = cstring(body, 16)
        map_name, at = cstring(body, at) if game is not None else (None, at)
        if game is None or map_name is None:
            raise ValueError("search query texts without their zeros")
        return {"fields": fields, "game_name": game, "map_name": map_name}
    if kind == 117:
        text, _ = cstring(body, 0)
        if text is None:
            raise ValueError("search text without its zero")
        return {"text": text}
    if kind in (120, 121):
        need(4 if kind == 121 else 8)
        if kind == 121:
            return {"player_id": struct.unpack(">I", body[:4])[0]}
        return {"player_id": struct.unpack(">I", body[:4])[0], "add": struct.unpack(">i", body[4:8])[0]}
    if kind == 122:
        texts, at = [], 0
        for _ in range(4):
            text, at = cstring(body, at)
            if text is None:
                raise ValueError("information texts without their zeros")
            texts.append(text)
        return {"texts": texts, "size": len(body)}
    if kind == 200:
        return {"data": body.hex()}
    if kind == 201:
        need(8)
        target, echo = struct.unpack(">Ii", body[:8])
        return {"target": target, "echo": echo, "data": body[8:].hex()}
    raise ValueError("type %d is not a client packet" % kind)


# ---------------------------------------------------------------- the servers

class Fixture:
    def __init__(self, options):
        self.options = options
        self.constants = Constants(options.poweruser)
        self.users = {}
        for entry in options.user or ["tester:secret:42"]:
            name, password, user_id = entry.split(":", 2)
            self.users[name] = (password, int(user_id))
        self.salt = bytes.fromhex(options.salt) if options.salt else os.urandom(16)
        self.connections = []
        self.rooms = []
        self.done = asyncio.Event()
        self.tokens = {}
        self.games = {}  # connection name -> [game id, port, block]
        self.next_game_id = 100
        self.serial = 0
        self.buddies = {}  # user -> lobby ids
        self.known = {}
        self.known_rooms = {}
        for entry in options.known_player or []:
            player_id, name = entry.split(":", 1)
            if ":" in name:
                name, room = name.rsplit(":", 1)
                self.known_rooms[int(player_id)] = int(room)
            self.known[int(player_id)] = name
        self.order = []  # [lobby id, online]
        for entry in options.order_member or []:
            player_id, _, state = entry.partition(":")
            self.order.append([int(player_id), state != "offline"])
        self.information = {}  # lobby id -> [city, state, country, personal]

    def log(self, record):
        sys.stdout.write(json.dumps(record, sort_keys=True) + "\n")
        sys.stdout.flush()

    async def start(self):
        self.service = await asyncio.start_server(lambda r, w: self.serve(r, w, "service", None), "127.0.0.1", 0)
        kinds = self.options.room or ["normal"]
        for index, kind in enumerate(kinds):
            server = await asyncio.start_server(lambda r, w, i=index, k=kind: self.serve(r, w, "room%d" % i, k), "127.0.0.1", 0)
            self.rooms.append((server, kind, server.sockets[0].getsockname()[1]))
        self.log({"event": "listening", "port": self.service.sockets[0].getsockname()[1],
                  "rooms": [port for _, _, port in self.rooms]})

    async def send(self, connection, kind, body=b""):
        writer = connection["writer"]
        if connection["key"] is not None and kind != 203:
            words = random.getrandbits(32), random.getrandbits(32)
            wire = encode(body, connection["key"], words[0], words[1], self.constants)
        else:
            wire = body
        if HEADER + len(wire) > MAX_PACKET:
            self.log({"error": "packet %d too long to send" % kind})
            return
        self.log({"dir": "out", "conn": connection["name"], "type": kind, "name": NAMES.get(kind, str(kind)), "size": len(body)})
        writer.write(struct.pack(">HhI", IDENTIFIER, kind, HEADER + len(wire)) + wire)
        await writer.drain()

    async def serve(self, reader, writer, name, room_kind):
        self.serial += 1
        connection = {"name": name, "serial": self.serial, "room_name": name, "room_index": int(name[4:]) if name.startswith("room") else -1,
                      "reader": reader, "writer": writer, "key": None,
                      "exponents": fresh_exponents(self.constants), "room": room_kind,
                      "user": None, "awaiting_keepalive": False}
        self.connections.append(connection)
        self.log({"event": "connected", "conn": name})
        try:
            while True:
                head = await reader.readexactly(HEADER)
                identifier, kind, length = struct.unpack(">HhI", head)
                if identifier != IDENTIFIER or length < HEADER or length > MAX_PACKET:
                    self.log({"error": "bad header", "conn": name, "identifier": identifier, "length": length})
                    break
                wire = await reader.readexactly(length - HEADER)
                if connection["key"] is not None and kind != 203:
                    body = decode(wire, connection["key"], self.constants)
                    if body is None:
                        self.log({"error": "body failed its checks", "conn": name, "type": kind})
                        continue
                else:
                    if kind != 203:
                        self.log({"error": "unencoded body after the key", "conn": name, "type": kind})
                    body = wire
                try:
                    fields = describe(kind, body)
                except ValueError as problem:
                    self.log({"error": str(problem), "conn": name, "type": kind})
                    continue
                if kind in (111, 112) and fields.get("game_id") == -1 and connection["serial"] in self.games:
                    # A host names its own game -1: the game the room lists for it.
                    fields["listed_game_id"] = self.games[connection["serial"]][0]
                self.log({"dir": "in", "conn": name, "user": connection["user"], "type": kind, "name": NAMES.get(kind, str(kind)), "fields": fields})
                if self.options.drop_on == kind and room_kind is None:
                    self.log({"event": "dropping", "conn": name})
                    break
                if not await self.act(connection, kind, body, fields):
                    break
        except (asyncio.IncompleteReadError, ConnectionError, asyncio.CancelledError):
            pass
        finally:
            self.log({"event": "closed", "conn": name})
            if connection in self.connections:
                self.connections.remove(connection)
            if connection.get("in_room") and self.options.players:
                connection["in_room"] = False
                try:
                    await self.send_player_list([self.player_entry(1, connection)], room=connection["room_name"])
                except (ConnectionError, RuntimeError):
                    pass
            if connection.get("in_room") or connection.get("was_in_room"):
                connection["in_room"] = False
                try:
                    await self.send_room_counts()
                except (ConnectionError, RuntimeError):
                    pass
            writer.close()

    async def act(self, connection, kind, body, fields):
        """False closes the connection."""
        if kind == 203:
            if connection["key"] is not None:
                self.log({"error": "a second key packet", "conn": connection["name"]})
                return True
            mine = public_key(connection["exponents"], self.constants)
            key = session_key(connection["exponents"], body[:8], self.constants)
            if key is None:
                self.log({"error": "key value outside the exchange", "conn": connection["name"]})
                return False
            await self.send(connection, 203, mine)
            connection["key"] = key
            self.log({"event": "key", "conn": connection["name"], "session_key": key.hex()})
            if connection["room"] == "drop":
                return False
            return True
        if kind == 202:
            # The client answers every keepalive: answering its answer too
            # would never end.
            if connection["awaiting_keepalive"]:
                connection["awaiting_keepalive"] = False
            else:
                connection["awaiting_keepalive"] = True
                await self.send(connection, 202)
            return True
        if connection["room"] is None:
            return await self.act_service(connection, kind, body, fields)
        return await self.act_room(connection, kind, body, fields)

    async def act_service(self, connection, kind, body, fields):
        if kind == 100:
            connection["user"] = fields["username"]
            if self.options.update_info:
                # A newer client is needed: where to fetch it (size, host, port).
                await self.send(connection, 18, struct.pack(">iIHh", 1000, 0x7F000001, 80, 0))
                return True
            await self.send(connection, 6, struct.pack(">h", self.options.challenge) + self.salt)
            return True
        if kind == 109:
            user = self.users.get(connection["user"])
            kind_asked = self.options.challenge
            good = user is not None and kind_asked in (0, 1, 2) and \
                body == password_answer(user[0], self.salt, kind_asked, self.constants)[:len(body)] and \
                len(body) == (64 if kind_asked == 2 else 16)
            self.log({"event": "password", "conn": connection["name"], "good": good})
            if self.options.refuse is not None:
                await self.send(connection, 3, struct.pack(">i", self.options.refuse) + b"refused\0")
                return True
            if not good:
                await self.send(connection, 3, struct.pack(">i", 3) + b"bad user or password\0")
                return True
            token = os.urandom(32)
            self.tokens[token] = connection["user"]
            await self.send(connection, 7, struct.pack(">ihh", user[1], 7, 0) + token)
            rooms = b""
            for index, (_, room_kind, port) in enumerate(self.rooms):
                rooms += struct.pack(">hhIHhh5h", index, 0, 0x7F000001, port, 0, 0, 0, 0, 0, 0, 0)
            await self.send(connection, 0, rooms)
            return True
        return True

    def game_entry(self, verb, game_id, port, creator, block):
        aux = struct.pack(">iIHBBiih", game_id, 0x7F000001, port, verb, 0, 3600, creator, len(block)) + bytes(10)
        return aux + block

    def known_player_block(self, connection, player_id):
        """A player data block for a lobby id: a connected user's own, else
        the asker's appearance under the name --known-player gives."""
        for other in self.connections:
            if other["user"] in self.users and self.users[other["user"]][1] == player_id and other.get("player_data"):
                return other["player_data"]
        name = self.known.get(player_id, "Player %d" % player_id).encode("latin-1")
        return connection.get("player_data", bytes(38))[:38].ljust(38, b"\0") + name + b"\0" + name + b"\0"

    def user_id_of(self, connection):
        return self.users[connection["user"]][1] if connection["user"] in self.users else -1

    def listed_games(self):
        """(game id, port, block, creator's lobby id) of every listed game."""
        by_serial = {c["serial"]: c for c in self.connections}
        return [(g[0], g[1], g[2], self.user_id_of(by_serial[serial]) if serial in by_serial else -1) for serial, g in self.games.items()]

    def list_entry(self, connection, player_id, room=None):
        """An entry of a search, buddy or order list: the room, the head, the block."""
        if room is None:
            room = self.known_rooms.get(player_id, 0)
        block = self.known_player_block(connection, player_id)
        return struct.pack(">i", room) + struct.pack(">hHiIihhhh", 0, 0, 0, player_id, room, 0, len(block), 0, 0) + block

    def player_entry(self, verb, connection):
        user_id = self.users[connection["user"]][1] if connection["user"] in self.users else -1
        block = connection.get("player_data", b"")
        return struct.pack(">hHiIihhhh", verb, 0, 0, user_id & 0xFFFFFFFF, connection["room_index"], 0, len(block), 0, 0) + block

    async def send_player_list(self, entries, to=None, room=None):
        body = b"".join(entries)
        for other in list(self.connections):
            if other["room"] is not None and other.get("in_room") and (to is None or other is to) and \
                    (room is None or other["name"] == room or other.get("room_name") == room):
                await self.send(other, 1, body)

    async def send_game_list(self, entries, to=None):
        body = b"".join(entries)
        for other in list(self.connections):
            if other["room"] is not None and other.get("in_room") and (to is None or other is to):
                await self.send(other, 2, body)

    def player_information(self, player_id):
        """A player information body: statistics made from the id (record r
        of the 36 has games 10 + r, wins 4 + r, points 100 + 10 r, damage
        1000 + r and 500 + r, rank r + 1; every ranking's best three times
        the value and average the value, best 0 with --zero-best), then the
        login, name, order name and the four texts."""
        login = None
        for user, (_, user_number) in self.users.items():
            if user_number == player_id:
                login = user
        name = self.known.get(player_id) or login or "Player %d" % player_id
        login = login or name.lower()
        order = 3 if any(member[0] == player_id for member in self.order) else 0
        info = struct.pack(">iihh", 0, 0, order, 1) + struct.pack(">8H", 0xFFFF, 0, 0, 0, 0, 0, 0xFFFF, 0)
        for r in range(36):
            info += struct.pack(">hhhhiihhhhhhI", 10 + r, 4 + r, 3, 1, 1000 + r, 500 + r, 0, 0, 100 + 10 * r, r + 1, 0, 0, r + 1) + bytes(16)
        info += struct.pack(">ii", 1000, 50)
        for r in range(36):
            top = ("Top %d" % r).encode().ljust(32, b"\0")
            rankings = b""
            for value in (100 + 10 * r, 10 + r, 4 + r, 1000 + r, 500 + r):
                rankings += struct.pack(">II", value, 0 if self.options.zero_best else 3 * value)
            info += top + rankings
        assert len(info) == 4356
        texts = self.information.get(player_id, ["Ashford", "Wessex", "Albion", "Plays at night"])
        order_name = b"The Order" if order else b""
        tail = login.encode("latin-1") + b"\0" + name.encode("latin-1") + b"\0" + order_name + b"\0"
        tail += b"".join(text.encode("latin-1") + b"\0" for text in texts)
        # The texts end one byte before the body's end.
        return info + tail + b"\0"

    async def send_room_counts(self):
        """The room list with each room's players now, to every connection in a room."""
        if not self.options.room_counts:
            return
        rooms = b""
        for index, (_, room_kind, port) in enumerate(self.rooms):
            players = sum(1 for c in self.connections if c.get("in_room") and c["room_index"] == index)
            games = sum(1 for c in self.connections if c.get("in_room") and c["room_index"] == index and c["serial"] in self.games)
            rooms += struct.pack(">hhIHhh5h", index, players, 0x7F000001, port, games, 0, 0, 0, 0, 0, 0)
        for other in list(self.connections):
            if other["room"] is not None and other.get("in_room"):
                await self.send(other, 0, rooms)

    async def act_room(self, connection, kind, body, fields):
        user_id = self.users[connection["user"]][1] if connection["user"] in self.users else -1
        if kind == 104:
            block = body[4:]
            known = self.games.get(connection["serial"])
            if known is None:
                known = [self.next_game_id, fields["port"], block]
                self.next_game_id += 1
                self.games[connection["serial"]] = known
                verb = 0
            else:
                known[1], known[2], verb = fields["port"], block, 2
            await self.send_game_list([self.game_entry(verb, known[0], known[1], user_id, known[2])])
            return True
        if kind == 105:
            known = self.games.pop(connection["serial"], None)
            if known is not None:
                await self.send_game_list([self.game_entry(1, known[0], known[1], user_id, known[2])])
            return True
        if kind == 120:
            # A buddy added (add 1) or ended (0): the new buddy table (16
            # entries, -1 ends), which the client answers with a buddy query.
            buddies = self.buddies.setdefault(connection["user"], [])
            if fields["add"] and fields["player_id"] not in buddies:
                buddies.append(fields["player_id"])
            if not fields["add"] and fields["player_id"] in buddies:
                buddies.remove(fields["player_id"])
            table = b"".join(struct.pack(">IB3x", player_id, 2) for player_id in buddies[:16])
            table += struct.pack(">IB3x", 0xFFFFFFFF, 0) * (16 - len(buddies[:16]))
            await self.send(connection, 19, table)
            return True
        if kind == 118:
            # The buddies, each with the room it is in and its player data.
            body = b""
            for player_id in self.buddies.get(connection["user"], []):
                body += self.list_entry(connection, player_id)
            await self.send(connection, 15, body)
            return True
        if kind == 117:
            # Every user and known player whose name holds the text, with the room it is in.
            wanted = fields["text"].lower()
            body, named = b"", set()
            for other in self.connections:
                if other["user"] in self.users and other.get("in_room") and wanted in other["user"].lower():
                    player_id = self.users[other["user"]][1]
                    if player_id in named:
                        continue
                    named.add(player_id)
                    body += self.list_entry(connection, player_id, other["room_index"])
            for player_id, name in self.known.items():
                if wanted in name.lower() and player_id not in named:
                    body += self.list_entry(connection, player_id)
            await self.send(connection, 14, body)
            return True
        if kind == 119:
            body = b""
            for player_id, _ in self.order:
                body += self.list_entry(connection, player_id)
            await self.send(connection, 16, body)
            return True
        if kind == 116:
            # The listed games the query names (an empty name or map and scoring -1 match all).
            wanted_name, wanted_map, scoring = fields["game_name"].lower(), fields["map_name"], fields["fields"][1]
            entries = []
            for game_id, port, block, creator in self.listed_games():
                name, at = cstring(block, 568)
                map_name, _ = cstring(block, at) if name is not None else (None, 0)
                if name is None or map_name is None or len(block) < 4:
                    continue
                if wanted_name and wanted_name not in name.lower():
                    continue
                if wanted_map and wanted_map != map_name:
                    continue
                if scoring != -1 and scoring != struct.unpack(">h", block[2:4])[0]:
                    continue
                entries.append(self.game_entry(0, game_id, port, creator, block))
            await self.send(connection, 13, b"".join(entries))
            return True
        if kind == 200 and connection.get("in_room"):
            for other in list(self.connections):
                if other.get("in_room") and other["room_name"] == connection["room_name"]:
                    await self.send(other, 200, body)
            return True
        if kind == 201 and connection.get("in_room"):
            target, echo = fields["target"], fields["echo"]
            for other in list(self.connections):
                if other.get("in_room") and (self.user_id_of(other) == target or (echo and other is connection)):
                    await self.send(other, 201, body)
            return True
        if kind == 121:
            await self.send(connection, 17, self.player_information(fields["player_id"]))
            return True
        if kind == 122:
            if user_id >= 0:
                self.information[user_id] = fields["texts"]
            return True
        if kind == 110 and connection.get("in_room"):
            # A full update: the room's players (with --players) and games anew.
            if self.options.players:
                others = [c for c in self.connections if c.get("in_room") and c["room_name"] == connection["room_name"]]
                await self.send_player_list([self.player_entry(0, c) for c in others], to=connection)
            if self.games:
                await self.send_game_list([self.game_entry(0, g[0], g[1], -1, g[2]) for g in self.games.values()], connection)
            return True
        if kind == 101:
            token = bytes.fromhex(fields["token"])
            user = self.tokens.get(token)
            if user is None or user != fields["username"]:
                self.log({"error": "room login with a token this service did not hand out", "conn": connection["name"]})
                await self.send(connection, 3, struct.pack(">i", 3) + b"bad token\0")
                return True
            connection["user"] = user
            return True
        if kind == 103:
            room_kind = connection["room"]
            connection["player_data"] = body
            if room_kind in ("normal", "waiting") and connection["user"] and connection.get("in_room"):
                # Known already: its new data (idle, in a game) goes to the room.
                if self.options.players:
                    await self.send_player_list([self.player_entry(2, connection)], room=connection["room_name"])
                return True
            if room_kind in ("normal", "waiting") and connection["user"]:
                user_id = self.users[connection["user"]][1]
                await self.send(connection, 3, struct.pack(">i", 8) + b"welcome\0")
                await self.send(connection, 9, struct.pack(">ihh", user_id, 16, 0))
                aux = struct.pack(">hHiIihhhh", 0, 0, 0, user_id, 0, 0, len(body), 0, 0)
                if room_kind == "normal":
                    await self.send(connection, 8, aux + body)
                if self.options.motd:
                    await self.send(connection, 10, self.options.motd.encode() + b"\0")
                connection["in_room"] = True
                connection["was_in_room"] = True
                if self.options.versions:
                    await self.send(connection, 12)
                if self.order:
                    # The order's member table; the client asks for the members' entries (119).
                    table = struct.pack(">i", len(self.order)) + b"".join(
                        struct.pack(">Ii", player_id, 1 if online else 0) for player_id, online in self.order)
                    await self.send(connection, 20, table)
                await self.send_room_counts()
                if self.options.players:
                    others = [c for c in self.connections if c.get("in_room") and c["room_name"] == connection["room_name"]]
                    await self.send_player_list([self.player_entry(0, c) for c in others], to=connection)
                    for other in others:
                        if other is not connection:
                            await self.send_player_list([self.player_entry(0, connection)], to=other)
                if self.games:
                    await self.send_game_list([self.game_entry(0, g[0], g[1], -1, g[2]) for g in self.games.values()], connection)
            elif room_kind == "full":
                await self.send(connection, 3, struct.pack(">i", 13) + b"room full\0")
            return True
        return True

    async def control(self):
        loop = asyncio.get_running_loop()
        reader = asyncio.StreamReader()
        await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
        while True:
            line = await reader.readline()
            if not line:
                self.done.set()
                return
            words = line.decode().strip().split(" ", 2)
            if not words or not words[0]:
                continue
            command = words[0]
            newest = self.connections[-1] if self.connections else None
            if command == "quit":
                self.done.set()
                return
            if command == "drop":
                for connection in list(self.connections):
                    connection["writer"].close()
                self.log({"event": "dropped"})
            elif newest is None:
                self.log({"error": "no connection for %s" % command})
            elif command == "keepalive":
                newest["awaiting_keepalive"] = True
                await self.send(newest, 202)
            elif command == "message":
                text = words[2] if len(words) > 2 else ""
                await self.send(newest, 3, struct.pack(">i", int(words[1])) + text.encode() + b"\0")
            elif command == "packet":
                await self.send(newest, int(words[1]), bytes.fromhex(words[2] if len(words) > 2 else ""))
            elif command == "update-info":
                await self.send(newest, 18, struct.pack(">iIHh", 1000, 0x7F000001, 80, 0))
            elif command == "raw":
                newest["writer"].write(bytes.fromhex(words[1]))
                await newest["writer"].drain()
                self.log({"event": "raw", "conn": newest["name"], "size": len(words[1]) // 2})
            else:
                self.log({"error": "unknown control line %r" % command})
            self.log({"event": "control", "command": command})

    async def run(self):
        await self.start()
        control = asyncio.ensure_future(self.control())
        try:
            await asyncio.wait_for(self.done.wait(), self.options.timeout)
        except asyncio.TimeoutError:
            self.log({"event": "timeout"})
        control.cancel()
        for connection in list(self.connections):
            connection["writer"].close()
        self.service.close()
        for server, _, _ in self.rooms:
            server.close()
        self.log({"event": "stopped"})


# ---------------------------------------------------------------- vectors

VECTOR_SIZES = [0, 1, 23, 24, 100, 16351]
VECTOR_KEY = bytes([0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC, 0xE0])
VECTOR_W1, VECTOR_W2 = 0x01234567, 0x89ABCDEF
CLIENT_EXPONENTS = [3, 1000, 12345, 32747]
SERVICE_EXPONENTS = [2, 777, 20000, 31111]
ANSWER_SALT = bytes(range(0x30, 0x40))


def vector_body(size):
    return bytes((index * 7 + 3) & 0xFF for index in range(size))


def vectors(constants):
    client_public = public_key(CLIENT_EXPONENTS, constants)
    service_public = public_key(SERVICE_EXPONENTS, constants)
    return {
        "prime": constants.prime,
        "generator": constants.generator,
        "client_exponents": CLIENT_EXPONENTS,
        "service_exponents": SERVICE_EXPONENTS,
        "client_public": client_public.hex(),
        "service_public": service_public.hex(),
        "session_key": session_key(CLIENT_EXPONENTS, service_public, constants).hex(),
        "key": VECTOR_KEY.hex(),
        "w1": VECTOR_W1,
        "w2": VECTOR_W2,
        "bodies": [{"size": size, "encoded": encode(vector_body(size), VECTOR_KEY, VECTOR_W1, VECTOR_W2, constants).hex()}
                   for size in VECTOR_SIZES],
        "answers": [{"type": kind, "password": password, "salt": ANSWER_SALT.hex(),
                     "answer": password_answer(password, ANSWER_SALT, kind, constants).hex()}
                    for kind in (0, 1, 2) for password in ("secret", "", "fifteen-chars!!")],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--poweruser")
    parser.add_argument("--user", action="append")
    parser.add_argument("--challenge", type=int, default=2)
    parser.add_argument("--salt")
    parser.add_argument("--refuse", type=int)
    parser.add_argument("--drop-on", type=int, dest="drop_on")
    parser.add_argument("--update-info", action="store_true", dest="update_info")
    parser.add_argument("--players", action="store_true")
    parser.add_argument("--known-player", action="append", dest="known_player")
    parser.add_argument("--order-member", action="append", dest="order_member")
    parser.add_argument("--zero-best", action="store_true", dest="zero_best")
    parser.add_argument("--room-counts", action="store_true", dest="room_counts")
    parser.add_argument("--versions", action="store_true")
    parser.add_argument("--room", action="append")
    # An empty message of the day sends none.
    parser.add_argument("--motd", default="Welcome to the test lobby.")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--vectors")
    options = parser.parse_args()
    if options.vectors:
        with open(options.vectors, "w") as out:
            json.dump(vectors(Constants(options.poweruser)), out, indent=1, sort_keys=True)
            out.write("\n")
        return 0
    asyncio.run(Fixture(options).run())
    return 0


if __name__ == "__main__":
    sys.exit(main())
