@echo off
rem Stand-in for the client's configuration script on Windows, for demos and tests.
echo ConfiguraPulvane.bat (substituto de demonstracao) do cliente, em %CD%: nada foi configurado.
exit /b 0
