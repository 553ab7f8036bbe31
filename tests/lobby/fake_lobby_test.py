#!/usr/bin/env python3
"""The fixture lobby's own checks: its vectors file is current, its code
undoes itself and both ends of the exchange agree."""

import json
import os
import unittest

import fake_lobby

HERE = os.path.dirname(os.path.abspath(__file__))


class FixtureTest(unittest.TestCase):
    def setUp(self):
        self.constants = fake_lobby.Constants()

    def test_vectors_file_is_current(self):
        with open(os.path.join(HERE, "vectors.json")) as source:
            stored = json.load(source)
        self.assertEqual(stored, json.loads(json.dumps(fake_lobby.vectors(self.constants))))

    def test_round_trips_and_checks(self):
        key = bytes(range(1, 9))
        for size in (0, 1, 23, 24, 100, 300):
            body = fake_lobby.vector_body(size)
            wire = fake_lobby.encode(body, key, 5, 6, self.constants)
            self.assertEqual(len(wire), size + 24)
            self.assertEqual(fake_lobby.decode(wire, key, self.constants), body)
            self.assertIsNone(fake_lobby.decode(wire, bytes(8), self.constants))
            for index in range(len(wire)):
                flipped = bytearray(wire)
                flipped[index] ^= 0x40
                self.assertIsNone(fake_lobby.decode(bytes(flipped), key, self.constants), (size, index))
        self.assertIsNone(fake_lobby.decode(bytes(23), key, self.constants))

    def test_both_ends_agree(self):
        one = fake_lobby.fresh_exponents(self.constants)
        two = fake_lobby.fresh_exponents(self.constants)
        a = fake_lobby.session_key(one, fake_lobby.public_key(two, self.constants), self.constants)
        b = fake_lobby.session_key(two, fake_lobby.public_key(one, self.constants), self.constants)
        self.assertEqual(a, b)
        self.assertIsNone(fake_lobby.session_key(one, bytes(8), self.constants))

    def test_md5_answer_stops_at_a_salted_zero(self):
        salt = bytes([ord("s")]) + bytes(15)
        answer = fake_lobby.password_answer("secret", salt, 2, self.constants)
        self.assertEqual(answer[:32], b"d41d8cd98f00b204e9800998ecf8427e")
        self.assertEqual(len(answer), 64)


if __name__ == "__main__":
    unittest.main()
