@echo off
rem Stand-in for the concentrator's configuration script on Windows, for demos and tests.
echo ConfiguraPulvane.bat (substituto de demonstracao) do concentrador, em %CD%: nada foi configurado.
exit /b 0
