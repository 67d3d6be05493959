#include "platform/interruption.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/text.h"

namespace korvex {

namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
// A file that reaches the size limit (ulimit -f) fails its write instead of killing the run, which
// would leave the work folder and no log behind.
constexpr int kIgnoredSignal = SIGXFSZ;
constexpr int kInterruptedStatus = 255;
constexpr char kSignalByte = 1;
constexpr char kEndByte = 0;

std::atomic<int> g_signal{0};
// The pipe from the handler to the watch's thread: write end, read end.
int g_pipe_write = -1;
int g_pipe_read = -1;
std::array<struct sigaction, kSignals.size()> g_previous{};
struct sigaction g_previous_ignored {};

// The immediate end's note: the handler reads the length, then as many bytes. A new note is
// written behind a zero length, so a handler never reads half of one.
char g_end_note[kMaxImmediateEndNote];
std::atomic<std::size_t> g_end_note_size{0};
std::mutex g_end_note_setting;  // one setter at a time

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");
static_assert(std::atomic<std::size_t>::is_always_lock_free, "the handler reads the note's size");

// Only async-signal-safe work here: the flag, a byte into the pipe, or the note and the immediate
// end.
extern "C" void OnSignal(int number) {
  int none = 0;
  if (!g_signal.compare_exchange_strong(none, number)) {
    const std::size_t size = g_end_note_size.load(std::memory_order_acquire);
    for (std::size_t done = 0; done < size;) {
      ssize_t written = write(STDERR_FILENO, g_end_note + done, size - done);
      if (written <= 0)
        break;
      done += static_cast<std::size_t>(written);
    }
    _exit(kInterruptedStatus);
  }
  int saved = errno;
  ssize_t written = write(g_pipe_write, &kSignalByte, 1);
  (void)written;
  errno = saved;
}

}  // namespace

namespace {

// The note as the handler writes it.
void StoreEndNote(std::string_view bytes) {
  std::lock_guard lock(g_end_note_setting);
  g_end_note_size.store(0, std::memory_order_release);
  const std::size_t size = std::min(bytes.size(), kMaxImmediateEndNote);
  std::memcpy(g_end_note, bytes.data(), size);
  g_end_note_size.store(size, std::memory_order_release);
}

std::string EndNoteBytes(std::string_view text) {
  if (text.empty())
    return {};
  return ToOem("Програму завершено другим сигналом, не дочекавшись кінця роботи.\r\n" +
               std::string(text) + "\r\n");
}

}  // namespace

void SetImmediateEndNote(std::string_view text) {
  StoreEndNote(EndNoteBytes(text));
}

ScopedImmediateEndNote::ScopedImmediateEndNote(std::string_view text) {
  std::string bytes = EndNoteBytes(text);
  {
    std::lock_guard lock(g_end_note_setting);
    previous_.assign(g_end_note, g_end_note_size.load(std::memory_order_acquire));
  }
  StoreEndNote(bytes);
}

ScopedImmediateEndNote::~ScopedImmediateEndNote() {
  StoreEndNote(previous_);
}

InterruptionWatch::InterruptionWatch() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw Error(std::string("Не вдалося стежити за сигналами: ") + std::strerror(errno));
  g_pipe_read = fds[0];
  g_pipe_write = fds[1];
  g_signal = 0;
  thread_ = std::thread([this] { Watch(); });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // A read or wait of the run goes on after the handler; the run checks the request itself.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kSignals.size(); ++i)
    sigaction(kSignals[i], &action, &g_previous[i]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(kIgnoredSignal, &ignore, &g_previous_ignored);
}

InterruptionWatch::~InterruptionWatch() {
  for (size_t i = 0; i < kSignals.size(); ++i)
    sigaction(kSignals[i], &g_previous[i], nullptr);
  sigaction(kIgnoredSignal, &g_previous_ignored, nullptr);
  ssize_t written = write(g_pipe_write, &kEndByte, 1);
  (void)written;
  thread_.join();
  close(g_pipe_write);
  close(g_pipe_read);
  g_pipe_write = g_pipe_read = -1;
}

void InterruptionWatch::SetBreakAction(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  action_ = std::move(action);
}

void InterruptionWatch::Watch() {
  for (;;) {
    char byte = kEndByte;
    ssize_t got = read(g_pipe_read, &byte, 1);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0 || byte == kEndByte)
      return;
    std::lock_guard lock(mutex_);
    if (action_)
      action_();
  }
}

bool InterruptRequested() {
  return g_signal.load() != 0;
}

std::string InterruptSignalName() {
  switch (g_signal.load()) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return {};
  }
}

std::string InterruptionText() {
  return "Модифікацію перервано сигналом " + InterruptSignalName();
}

std::string OperationInterruptionText() {
  return "Операцію перервано сигналом " + InterruptSignalName();
}

}  // namespace korvex
