/*
 * Turns what happens during a collection into AmbrelEvent structures and hands them to a callback
 * that the running executable exports. Scope looks the callback up and stores it per thread; the
 * sending functions do nothing while it is null. Each of them builds an Event on the stack, fills
 * in fields and strings, and calls the observer synchronously with a pointer to it. Paths and
 * texts are converted to UTF-8 on the way where they are not already. Progress sends repeated
 * counts, spaced out by a clock.
 */
#include "collect/events.h"

#include <algorithm>

#include "imported/suite.h"

namespace ambrel::events {
namespace {

using platform::Status;

// The observer of the collection that runs on this thread.
thread_local AmbrelEventObserverFunction observer = nullptr;

// Event::Failure passes a kind to the host as a bare number, so the two enumerations must agree
// value by value; a change to one side alone stops the build here.
static_assert(static_cast<int>(Status::Kind::kOk) == AMBREL_FAILURE_NONE);
static_assert(static_cast<int>(Status::Kind::kDiskFull) == AMBREL_FAILURE_DISK_FULL);
static_assert(static_cast<int>(Status::Kind::kFileTooLarge) == AMBREL_FAILURE_FILE_TOO_LARGE);
static_assert(static_cast<int>(Status::Kind::kPermissionDenied) ==
              AMBREL_FAILURE_PERMISSION_DENIED);
static_assert(static_cast<int>(Status::Kind::kReadOnlyVolume) == AMBREL_FAILURE_READ_ONLY_VOLUME);
static_assert(static_cast<int>(Status::Kind::kBusy) == AMBREL_FAILURE_BUSY);
static_assert(static_cast<int>(Status::Kind::kNotFound) == AMBREL_FAILURE_NOT_FOUND);
static_assert(static_cast<int>(Status::Kind::kExists) == AMBREL_FAILURE_EXISTS);
static_assert(static_cast<int>(Status::Kind::kNotADirectory) == AMBREL_FAILURE_NOT_A_DIRECTORY);
static_assert(static_cast<int>(Status::Kind::kIsALink) == AMBREL_FAILURE_IS_A_LINK);
static_assert(static_cast<int>(Status::Kind::kOther) == AMBREL_FAILURE_OTHER);

// A path of the library's in the system's own form: on POSIX the
// library's backslashes are the separators.
std::string SystemForm(std::string utf8) {
#if !defined(_WIN32)
  // For example, logs\a.txt becomes logs/a.txt; on Windows the path is returned as it came.
  std::replace(utf8.begin(), utf8.end(), '\\', '/');
#endif
  return utf8;
}
// A narrow path of the library's (the ANSI code page) as UTF-8, in the
// system's form.
std::string Utf8(const std::string& narrow) { return SystemForm(WideToUtf8(AnsiToWide(narrow))); }

// An event with the strings it points to, which live as long as it does.
class Event {
 public:
  // Each string pointer starts as an empty string, so the observer gets no null for a field that
  // an event does not use. The size fields give the size of each structure as this library was
  // built with it.
  explicit Event(std::uint32_t kind) {
    event_.size = sizeof(AmbrelEvent);
    event_.kind = kind;
    event_.path = "";
    event_.reason = "";
    event_.account = "";
    event_.failure.code = "";
    event_.failure.operation = "";
    event_.failure.path = "";
    event_.failure.text = "";
    record_.size = sizeof(AmbrelFailureRecord);
    record_.code = "";
    record_.operation = "";
    record_.path = "";
    record_.text = "";
    event_.failure_record = &record_;
  }
  // event_ points into this object's own strings and record_. A copy or a move would leave those
  // pointers aimed at the old object, so both are ruled out.
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  Event(Event&&) = delete;

  AmbrelEvent& operator*() { return event_; }
  AmbrelEvent* operator->() { return &event_; }
  // The string is stored first and its pointer taken afterwards, since the pointer must refer to
  // the member and not to the argument, which ends with the call. Reason and Account work the same
  // way.
  Event& Path(std::string utf8) {
    path_ = std::move(utf8);
    event_.path = path_.c_str();
    return *this;
  }
  Event& Reason(std::string text) {
    reason_ = std::move(text);
    event_.reason = reason_.c_str();
    return *this;
  }
  Event& Account(std::string utf8) {
    account_ = std::move(utf8);
    event_.account = account_.c_str();
    return *this;
  }
  // An ok status leaves the empty strings in place, so callers can pass one without a check. The
  // same failure is written twice, into event_.failure and into the record that failure_record
  // points to, and both share the strings held here.
  Event& Failure(const Status& failure) {
    if (failure.ok()) return *this;
    code_ = failure.code();
    operation_ = failure.operation();
    failure_path_ = Utf8(failure.path());
    // As Status::ToString, with the path in the system's form.
    text_ = platform::Status(failure.kind(), code_, operation_, failure_path_).ToString();
    // A kind that the host's header does not name is the other one.
    const platform::Status::Kind kind = failure.kind() <= platform::Status::Kind::kOther
                                            ? failure.kind()
                                            : platform::Status::Kind::kOther;
    // The cast relies on the assertions at the top; a kind above kOther was already folded into
    // kOther.
    event_.failure.kind = static_cast<std::uint32_t>(kind);
    event_.failure.code = code_.c_str();
    event_.failure.operation = operation_.c_str();
    event_.failure.path = failure_path_.c_str();
    event_.failure.text = text_.c_str();
    record_.kind = event_.failure.kind;
    record_.code = event_.failure.code;
    record_.operation = event_.failure.operation;
    record_.path = event_.failure.path;
    record_.text = event_.failure.text;
    return *this;
  }
  // The observer runs on the calling thread before this returns. The pointers it gets end with the
  // Event, so it must copy whatever it wants to keep.
  void Send() const {
    if (observer != nullptr) observer(&event_);
  }

 private:
  AmbrelEvent event_{};
  AmbrelFailureRecord record_{};
  std::string path_;
  std::string reason_;
  std::string account_;
  std::string code_;
  std::string operation_;
  std::string failure_path_;
  std::string text_;
};

}  // namespace

// The previous observer is saved before it is replaced, so scopes can nest and each restores the
// one outside it. The variable is per thread: a scope has to end on the thread where it began, and
// events raised on other threads do not reach its observer.
Scope::Scope() : previous_(observer) {
  observer = reinterpret_cast<AmbrelEventObserverFunction>(
      platform::CurrentEnv().ExecutableExport(AMBREL_EVENT_OBSERVER_EXPORT));
}

Scope::~Scope() { observer = previous_; }

// The senders ask this first, which spares the string conversions when nobody listens.
bool Listening() { return observer != nullptr; }

void Stage(std::uint32_t stage) {
  if (!Listening()) return;
  Event event(AMBREL_EVENT_STAGE);
  event->stage = stage;
  event.Send();
}

void NoticeNotShown(const std::wstring& reason) {
  if (!Listening()) return;
  Event event(AMBREL_EVENT_NOTICE_NOT_SHOWN);
  event.Reason(WideToUtf8(reason)).Send();
}

void KeptArchive(const std::string& path, std::uint32_t why) {
  if (!Listening()) return;
  Event event(AMBREL_EVENT_KEPT_ARCHIVE);
  event->kept = why;
  event.Path(Utf8(path)).Send();
}

// With utf8 set only the separators are adapted; converting such a path from the ANSI code page
// would garble characters beyond ASCII.
void LeftOut(const std::string& path, bool utf8, const char* reason) {
  if (!Listening()) return;
  Event event(AMBREL_EVENT_LEFT_OUT);
  event.Path(utf8 ? SystemForm(path) : Utf8(path)).Reason(reason).Send();
}

// done carries the same value as archived, so an observer may read either field.
void Stayed(const std::wstring& path, const char* reason, bool archived, const Status& failure) {
  if (!Listening()) return;
  Event event(AMBREL_EVENT_STAYED);
  event->done = archived ? 1 : 0;
  event->archived = archived ? 1 : 0;
  event.Path(WideToUtf8(path)).Reason(reason).Failure(failure).Send();
}

// An ok status sends nothing, so a status can be passed on without being tested first.
void ArchiveFailed(const Status& failure) {
  if (!Listening() || failure.ok()) return;
  Event event(AMBREL_EVENT_ARCHIVE_FAILED);
  event.Failure(failure).Send();
}

void RemovalFailed(const Status& failure) {
  if (!Listening() || failure.ok()) return;
  Event event(AMBREL_EVENT_REMOVAL_FAILED);
  event.Failure(failure).Send();
}

// The size goes out in both total and archive_size. Volume and index identify the file itself, so
// the host can check that what it opens by the path is the file that was committed.
void ArchiveCommitted(const std::wstring& path, std::uint64_t members,
                      const platform::FileStamp& written) {
  if (!Listening()) return;
  Event event(AMBREL_EVENT_ARCHIVE_COMMITTED);
  event->members = members;
  event->total = written.size;
  event->archive_size = written.size;
  event->file_volume = written.volume;
  event->file_index = written.index;
  event.Path(SystemForm(WideToUtf8(path))).Send();
}

// The general fields repeat the named ones, but total is the inverse of listed_all. With 3 files
// left, the folder still there and an incomplete listing, done is 3, member 0, total 1 and
// listed_all 0.
void RemovalEnded(std::uint64_t stayed, bool folder_gone, bool listed_all) {
  if (!Listening()) return;
  Event event(AMBREL_EVENT_REMOVAL_ENDED);
  event->done = stayed;
  event->files_stayed = stayed;
  event->member = folder_gone ? 1 : 0;
  event->folder_gone = folder_gone ? 1 : 0;
  event->total = listed_all ? 0 : 1;
  event->listed_all = listed_all ? 1 : 0;
  event.Send();
}

void LogsUnread(const std::string& folder, std::uint32_t unread, const std::string& account,
                const std::string& reason, const Status& failure) {
  if (!Listening()) return;
  Event event(AMBREL_EVENT_LOGS_UNREAD);
  event->unread = unread;
  event.Path(Utf8(folder)).Account(account).Reason(reason).Failure(failure).Send();
}

void SetAside(const std::string& folder, const std::string& account) {
  if (!Listening()) return;
  Event event(AMBREL_EVENT_SET_ASIDE);
  event.Path(Utf8(folder)).Account(account).Send();
}

void LogsGone(const std::string& folder, std::uint64_t gone, std::uint64_t folders_gone,
              bool elsewhere) {
  if (!Listening()) return;
  Event event(AMBREL_EVENT_LOGS_GONE);
  event->files_gone = gone;
  // The event's field has 32 bits: a count of 5000000000 is sent as 4294967295, where a plain cast
  // would wrap it to 705032704.
  event->folders_gone =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(folders_gone, UINT32_MAX));
  event->archived_elsewhere = elsewhere ? 1 : 0;
  event.Path(Utf8(folder)).Send();
}

// Whether anyone listens is settled once, here. The first event goes out at once and sets last_,
// from which the interval is then measured.
Progress::Progress(std::uint64_t total, std::uint64_t members, Clock clock)
    : listening_(Listening()), clock_(clock), total_(total), members_(members) {
  if (listening_) Tell();
}

// Sends the final counts when they changed after the last event, since Maybe may have held them
// back.
Progress::~Progress() {
  if (listening_ && !told_) Tell();
}

void Progress::Member() {
  if (!listening_) return;
  ++member_;
  Maybe();
}

// told_ is cleared before the clock is asked, so a change that comes too soon for an event of its
// own is still sent later, by the next due call or by the destructor. listening_ is not tested
// here; Member does that before it calls.
void Progress::Maybe() {
  told_ = false;
  if (clock_() - last_ >= kProgressInterval) Tell();
}

void Progress::Tell() {
  Event event(AMBREL_EVENT_PROGRESS);
  event->done = done_;
  event->total = total_;
  event->member = member_;
  event->members = members_;
  event.Send();
  // The clock is read after the observer returned, so the time it took does not count towards the
  // next interval.
  last_ = clock_();
  told_ = true;
}

}  // namespace ambrel::events
