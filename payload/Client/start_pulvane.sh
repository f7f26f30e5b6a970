#!/bin/sh
# Stand-in for the client's start script, for demos and tests.
echo "start_pulvane.sh (substituto de demonstração) do cliente, em $(pwd): nenhum serviço foi iniciado."
exit 0
