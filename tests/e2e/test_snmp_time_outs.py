"""The SNMPv3 probe of the LUMAK against a scripted responder whose replies
decide nothing, through each system's build of network_check: after six
tries of a second each, the time-out names why the last reply was discarded."""

import pytest

from peers.snmp_responder import start_responder
from scripted_replies import assert_tries, judged, probe
from texts import LUMAK_SILENT

SIX_GETS = ["discovery"] + ["get"] * 6


def discarded(reason):
    return f"Erro SNMPv3: Tempo esgotado: nenhuma resposta válida do LUMAK (a última recebida {reason})."


@pytest.mark.parametrize("scenario, expected, requests", [
    ("wrong-digest", (False, discarded("não pôde ser autenticada")), SIX_GETS),
    judged("garbage", (False, discarded("não pôde ser decodificada")), SIX_GETS),
    judged("stale-response", (False, discarded("estava fora da janela de tempo")), SIX_GETS),
    judged("other-address", (False, discarded("veio de outro endereço")), ["discovery"] * 6),
    judged("silent", (False, LUMAK_SILENT.rstrip("\n")), ["discovery"] * 6),
])
def test_scripted_replies(sandbox, target, scenario, expected, requests):
    responder = start_responder(sandbox, scenario)
    assert probe(target) == expected
    assert_tries(responder, requests)
