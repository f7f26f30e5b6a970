"""The README's demo, with its answers piped in as the README allows."""

import subprocess
import sys
from pathlib import Path

DEMO = Path(__file__).with_name("demo.py")
ANSWERS = "1\n5000\n127.0.0.20\nmonitor\ndemonstracao\n00:1A:2B:3C:4D:5E\n\n2\n127.0.0.30\n5000\n\n"


def test_the_demo_installs_a_concentrator_and_a_client(installer):
    run = subprocess.run([sys.executable, DEMO, installer], input=ANSWERS, capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    out = run.stdout
    assert "✅ Configurações salvas no arquivo '/usr/Pulvane/ConfigConcentrator.json'!" in out
    assert "✅ Configurações salvas no arquivo '/usr/Pulvane/ConfigClient.json'!" in out
    assert ('"usuario_snmp": "monitor", "senha_snmp": "demonstracao", "mac_address": "00:1A:2B:3C:4D:5E", '
            '"numero_serie": "12345"}') in out
    assert '{"chave_acesso": "", "ip_concentrator": "127.0.0.30", "porta_concentrator": 5000}' in out
    assert "-rw-r--r--  /usr/lib/libnetsnmp.so.40" in out
