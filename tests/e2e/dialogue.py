"""A program driven the way a person would drive it: each answer typed only
once its prompt is on screen, Enter as a carriage return, a Ctrl-C typed or a
SIGINT sent. Dialogue holds what the two screens share; TerminalDialogue runs
a program in a pseudo-terminal, ConsoleDialogue a Windows program under wine,
which turns the pseudo-terminal into the program's console.

A transcript is the text that the screen showed, echoes included, with each
line break as "\\n"; drawn() gives what the screen shows of a program's text."""

import io
import re
import signal
import time

import pexpect


class Dialogue:
    """What a dialogue on either screen does; subclasses read their screen."""

    def __init__(self, child, timeout):
        self.child = child
        self.timeout = timeout
        # Whether the terminal echoes what is typed once the program has ended
        # (None where it cannot be told).
        self.echo_at_end = None

    def wait_for(self, text):
        """Waits until `text` is on screen after what was waited for before."""
        raise NotImplementedError

    def answer(self, prompt, line):
        """Types `line` and Enter once `prompt` is on screen."""
        self.wait_for(prompt)
        self.child.send(line + "\r")

    def press_enter(self):
        """Types Enter, with no wait."""
        self.child.send("\r")

    def end_input(self, prompt):
        """Ends the input (Ctrl-D at the start of a line) once `prompt` is on screen."""
        self.wait_for(prompt)
        self.child.sendeof()

    def interrupt(self, prompt, by="terminal"):
        """Ctrl-C typed on the screen ("terminal"), or a SIGINT sent to the
        program alone ("signal"), once `prompt` is on screen."""
        self.wait_for(prompt)
        if by == "terminal":
            self._ctrl_c_typed()
            self.child.sendintr()
        else:
            self.child.kill(signal.SIGINT)

    def stop(self, prompt, how):
        """Stops the run at `prompt`: "end of input", or an interruption by
        "terminal" or "signal"."""
        if how == "end of input":
            self.end_input(prompt)
        else:
            self.interrupt(prompt, by=how)

    def echo_of(self, how, hidden=False):
        """What the screen shows where the run was stopped by `how` (see
        stop()); `hidden`: at a prompt that reads without echo."""
        return ""

    def drawn(self, text):
        """What the screen shows of `text` written by the program."""
        return text

    def finish(self):
        """Waits for the end; returns the transcript and the exit status (minus
        the signal's number when a signal ended the program)."""
        raise NotImplementedError

    def close(self):
        """Ends the program if it still runs."""
        self.child.close(force=True)

    def _ctrl_c_typed(self):
        """Notes that a Ctrl-C is typed where the screen has got to."""

    def _status(self):
        """Closes the ended program's side and gives its exit status as finish() does."""
        self.child.close()
        return self.child.exitstatus if self.child.signalstatus is None else -self.child.signalstatus


def on_terminal(text):
    """`text` as a terminal shows it: every line break as CR LF."""
    return text.replace("\n", "\r\n")


def terminal_text(screen):
    """What a terminal showed, each CR LF (its line break) as "\\n". A line
    feed without its CR stays visible as "␊", so that a comparison shows it."""
    return re.sub(r"\r?\n", lambda match: "\n" if match.group(0) == "\r\n" else "␊", screen)


class TerminalDialogue(Dialogue):
    """A program in a pseudo-terminal. `echo_at_end` tells whether the
    terminal echoes again after the end: its mode outlives the program."""

    def __init__(self, argv, env=None, timeout=15):
        super().__init__(pexpect.spawn(argv[0], argv[1:], env=env, encoding="utf-8", timeout=timeout,
                                       dimensions=(24, 200)), timeout)
        self._screen = io.StringIO()
        self.child.logfile_read = self._screen

    def wait_for(self, text):
        self.child.expect_exact(on_terminal(text))

    def echo_of(self, how, hidden=False):
        # The terminal echoes a typed Ctrl-C before it sends SIGINT, unless its
        # echo is off; Ctrl-D at the start of a line shows nothing.
        return "^C" if how == "terminal" and not hidden else ""

    def finish(self):
        self.child.expect(pexpect.EOF)
        self.echo_at_end = self.child.getecho()
        status = self._status()
        return terminal_text(self._screen.getvalue()), status


# What wine's console writes on a terminal besides the text: it hides the
# cursor while it draws and shows it after, and where a line ends in blanks it
# erases the rest of the line and moves the cursor over them.
_CONSOLE_SEQUENCE = re.compile(r"\x1b\[\?25[lh]|\x1b\[K|\x1b\[(\d*)C|\x1b")

# What console_parent prints after its program, the console's echo as the program left it.
_ECHO_REPORT = {"echo on\n": True, "echo off\n": False}


def console_text(screen):
    """The text that wine's console drew on a terminal, as the program wrote
    it: drawing sequences undone, each line break as "\\n". An escape sequence
    that the console is not known to write stays in, so that a comparison
    shows it."""
    def undo(match):
        if match.group(0) == "\x1b":
            return "\x1b"
        if match.group(0).endswith("C"):
            return " " * int(match.group(1) or 1)
        return ""
    return _CONSOLE_SEQUENCE.sub(undo, screen).replace("\r\r\n", "\n").replace("\r\n", "\n")


class ConsoleDialogue(Dialogue):
    """A Windows program under wine on a console of its own.

    Wine's console echoes a typed Ctrl-C as "^C" only when it gets to draw it
    before the program has ended; finish() takes out that one echo where the
    Ctrl-C was typed, so that a transcript is the same either way. When the
    program runs under console_parent (`reports_echo`), the parent's closing
    report becomes `echo_at_end`."""

    def __init__(self, argv, env, timeout=30, reports_echo=False):
        super().__init__(pexpect.spawn(argv[0], argv[1:], env=env, timeout=timeout, dimensions=(500, 200)),
                         timeout)
        self._reports_echo = reports_echo
        self._screen = ""
        self._seen = 0
        self._ctrl_c_at = None

    def _read(self, wait):
        try:
            self._screen += self.child.read_nonblocking(65536, timeout=wait).decode("utf-8", "replace")
            return True
        except pexpect.TIMEOUT:
            return True
        except pexpect.EOF:
            return False

    def wait_for(self, text):
        deadline = time.monotonic() + self.timeout
        while True:
            found = console_text(self._screen).find(text, self._seen)
            if found >= 0:
                self._seen = found + len(text)
                return
            if time.monotonic() > deadline or not self._read(0.2):
                raise AssertionError(f"{text!r} not shown; the console shows {console_text(self._screen)!r}")

    def end_input(self, prompt):
        raise NotImplementedError("wine's console passes no Ctrl-Z on to the program: no end of input to type")

    def drawn(self, text):
        # Wine's console draws each half of a character beyond U+FFFF on its
        # own, as U+FFFD: such a character reaches it intact (the pipes show
        # it) but is drawn as two replacement characters.
        return "".join("\ufffd\ufffd" if ord(character) > 0xFFFF else character
                       for character in text.replace("\r\n", "\n"))

    def _ctrl_c_typed(self):
        self._ctrl_c_at = self._seen

    def finish(self):
        deadline = time.monotonic() + self.timeout
        while self._read(0.2):
            if time.monotonic() > deadline:
                raise AssertionError(f"still running; the console shows {console_text(self._screen)!r}")
        status = self._status()
        text = console_text(self._screen)
        at = self._ctrl_c_at
        if at is not None and text.startswith("^C", at):
            text = text[:at] + text[at + 2:]
        if self._reports_echo:
            for report, echoes in _ECHO_REPORT.items():
                if text.endswith(report):
                    text, self.echo_at_end = text[:-len(report)], echoes
        return text, status
