#!/bin/sh
# Stand-in for the concentrator's start script, for demos and tests.
echo "start_pulvane.sh (substituto de demonstração) do concentrador, em $(pwd): nenhum serviço foi iniciado."
exit 0
