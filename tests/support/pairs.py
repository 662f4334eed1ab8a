"""Two requests that change one stored thing, sent at once many times: each time the replies and the
state must be those of one order of the two, one after the other. So no change undoes another
while both are answered as done, and no reply says done for a change that is not there.

    check_pairs(sessions, Pair("listen vs delete", setup, listen, delete, state), rounds=30)

`setup()` lays a fresh case and gives what the requests and `state` need; `first(session, case)`
and `second(session, case)` send one request each and give the reply; `state(case)` gives what is
stored, in a form that compares.
"""

import dataclasses
import threading
from typing import Callable

from support.walk import succeeded


@dataclasses.dataclass
class Pair:
    name: str
    setup: Callable
    first: Callable
    second: Callable
    state: Callable
    rounds: int = 30


def _outcome(pair, case, replies):
    return tuple(succeeded(reply) for reply in replies) + (pair.state(case),)


def _describe(replies):
    return [(reply.status_code, reply.text[:300]) for reply in replies]


def at_once(sessions, sends, case):
    """The replies of the sends, each on its own session and thread, released together."""
    barrier = threading.Barrier(len(sends))
    replies = [None] * len(sends)
    errors = []

    def run(index):
        try:
            barrier.wait(timeout=30)
            replies[index] = sends[index](sessions[index], case)
        except Exception as error:  # Reported below, where the test can fail.
            errors.append(error)

    threads = [threading.Thread(target=run, args=(index,)) for index in range(len(sends))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors, errors
    return replies


def orders(sessions, pair):
    """What each order of the two, one after the other, ends in."""
    ends = {}
    for reverse in (False, True):
        case = pair.setup()
        sends = [pair.first, pair.second]
        replies = [None, None]
        for index in ((1, 0) if reverse else (0, 1)):
            replies[index] = sends[index](sessions[index], case)
        ends[_outcome(pair, case, replies)] = _describe(replies)
    return ends


def check_pairs(sessions, *pairs):
    """Fails with every pair whose requests at once ended in what no order gives."""
    wrong = []
    for pair in pairs:
        ends = orders(sessions, pair)
        for round_number in range(pair.rounds):
            case = pair.setup()
            replies = at_once(sessions, [pair.first, pair.second], case)
            outcome = _outcome(pair, case, replies)
            if outcome not in ends:
                wrong.append((pair.name, round_number, outcome[:2], _describe(replies),
                              list(ends.values())))
                break
    assert not wrong, "\n".join(map(repr, wrong))
