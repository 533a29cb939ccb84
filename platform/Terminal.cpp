// The operating system's terminal: termios and ioctl on POSIX systems, the
// console API on Windows.
#include "platform/Terminal.h"

#include <cstdio>

#include "platform/Service.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace platform {
namespace {

#if defined(_WIN32)

// Maps each stream to its C runtime descriptor; any other value falls to standard error.
int Descriptor(StdStream stream) {
  switch (stream) {
    case StdStream::Input:
      return _fileno(stdin);
    case StdStream::Output:
      return _fileno(stdout);
    default:
      return _fileno(stderr);
  }
}

class OsTerminalImpl final : public ITerminal {
 public:
  bool IsTerminal(StdStream stream) override { return _isatty(Descriptor(stream)) != 0; }

  bool ReadSecret(const std::string& prompt, std::string& value) override {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails when input is a file or a pipe, so only a console is read.
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return false;
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    // Echo is cleared, and line input stays on so ReadFile returns only after Enter.
    SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
    std::string line;
    bool ended = false;
    for (;;) {
      char c = 0;
      DWORD got = 0;
      if (!ReadFile(input, &c, 1, &got, nullptr) || got == 0) {
        ended = true;
        break;
      }
      if (c == '\n') break;
      // A carriage return is dropped, so CR LF and LF line ends give the same value.
      if (c != '\r') line += c;
    }
    SetConsoleMode(input, mode);
    std::fputs("\n", stderr);
    // When input ends after some characters, those characters become the value.
    if (ended && line.empty()) return false;
    value = line;
    return true;
  }

  int Columns() override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    // This is the visible window's width, not the buffer's. Example: Left 0 and Right 119 give
    // 120.
    return info.srWindow.Right - info.srWindow.Left + 1;
  }

  void SetBinaryOutput() override {
    // Text already buffered is written in text mode before the switch.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
  }
};

#else

int Descriptor(StdStream stream) {
  switch (stream) {
    case StdStream::Input:
      return STDIN_FILENO;
    case StdStream::Output:
      return STDOUT_FILENO;
    default:
      return STDERR_FILENO;
  }
}

// The terminal settings in force before echo was turned off, for the signal
// handler that puts them back when the user interrupts the prompt.
struct termios savedSettings;
// The flag is sig_atomic_t and volatile so the handler reads a consistent value.
volatile sig_atomic_t echoOff = 0;

// The handler puts the saved settings back only while echo is off. It then restores the default
// action and raises the signal again, so the process ends by that same signal.
extern "C" void RestoreEchoAndDie(int signal) {
  if (echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedSettings);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Retries after EINTR and continues after partial writes; it stops silently on an error or a zero
// write.
void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

class OsTerminalImpl final : public ITerminal {
 public:
  bool IsTerminal(StdStream stream) override { return ::isatty(Descriptor(stream)) == 1; }

  bool ReadSecret(const std::string& prompt, std::string& value) override {
    // The settings are saved before the handlers go in, because RestoreEchoAndDie reads them.
    if (!::isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedSettings) != 0) return false;
    // Text buffered in stdio appears before the prompt, which is written with write() directly.
    std::fflush(stderr);
    WriteAll(STDERR_FILENO, prompt);

    struct sigaction quit {};
    quit.sa_handler = RestoreEchoAndDie;
    sigemptyset(&quit.sa_mask);
    struct sigaction oldInt {
    }, oldTerm{}, oldHup{};
    sigaction(SIGINT, &quit, &oldInt);
    sigaction(SIGTERM, &quit, &oldTerm);
    sigaction(SIGHUP, &quit, &oldHup);
    struct termios silent = savedSettings;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    silent.c_lflag |= ICANON;
    // The flag is set before echo goes off. A signal in between only restores settings already in
    // force.
    echoOff = 1;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);

    std::string line;
    bool ended = false;
    for (;;) {
      char c = 0;
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended = true;
        break;
      }
      if (c == '\n') break;
      if (c != '\r') line += c;
    }

    // Echo is restored before the old handlers return, so an interrupt can never leave echo off.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedSettings);
    echoOff = 0;
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    // The user's Enter was not echoed, so a line end is written here instead.
    WriteAll(STDERR_FILENO, "\n");
    if (ended && line.empty()) return false;
    value = line;
    return true;
  }

  int Columns() override {
    struct winsize size {};
    // ws_col itself may also be 0 when the terminal reports no width.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }

  void SetBinaryOutput() override {}
};

#endif

ServiceSlot<ITerminal> slot(&OsTerminal);

}  // namespace

ITerminal& OsTerminal() {
  // Built on first use, so the slot can refer to it before any static setup runs.
  static OsTerminalImpl terminal;
  return terminal;
}
ITerminal& Terminal() { return slot.Get(); }
ITerminal* SetTerminal(ITerminal* terminal) { return slot.Set(terminal); }

}  // namespace platform
