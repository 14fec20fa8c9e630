#include "recorder/sound/sound_capture.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "recorder/sound/sound_mixer.h"

namespace kvrec {
namespace {

// Blocks of about 10 ms: the smaller the blocks, the closer a pause or a stop cuts the sound.
constexpr int64_t kFragmentUs = 10000;
// A source this far behind the others is mixed in as silence rather than holding the track back.
constexpr int64_t kMaxLagFrames = kSoundRate / 2;

std::string ContextError(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

struct SourceInfo {
  std::string name;
  std::string description;
};

}  // namespace

RecordingTimeSource TimeSourceFromNow(std::function<std::optional<int64_t>()> now) {
  return [now = std::move(now)](int64_t ago_ns) -> std::optional<int64_t> {
    const std::optional<int64_t> present = now();
    if (!present) return std::nullopt;
    return *present - ago_ns;
  };
}

struct SoundCapture::Impl {
  struct Source {
    Impl* owner = nullptr;
    int index = 0;
    std::string device;
    std::string label;
    pa_stream* stream = nullptr;
    std::unique_ptr<SourceTimeline> timeline;
    bool failed = false;
  };

  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  RecordingTimeSource clock;
  std::vector<std::unique_ptr<Source>> sources;
  bool timed_out = false;  // the wait under way ran out (under the loop's lock)

  mutable std::mutex mutex;  // guards what follows: the loop's thread writes, the recording reads
  std::unique_ptr<SoundMixer> mixer;
  std::vector<std::string> problems;
  std::vector<SoundBlock> pending;  // taken by Finish while it waits for the last blocks
  bool finished = false;

  ~Impl() {
    if (loop != nullptr) pa_threaded_mainloop_stop(loop);
    for (auto& s : sources) CloseStream(*s);
    if (context != nullptr) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop != nullptr) pa_threaded_mainloop_free(loop);
  }

  static void CloseStream(Source& s) {
    if (s.stream == nullptr) return;
    pa_stream_set_read_callback(s.stream, nullptr, nullptr);
    pa_stream_set_state_callback(s.stream, nullptr, nullptr);
    pa_stream_disconnect(s.stream);
    pa_stream_unref(s.stream);
    s.stream = nullptr;
  }

  // Waits, with the loop's lock held, until `done` or `wait_ms` has passed; false on the latter.
  bool WaitFor(int64_t wait_ms, const std::function<bool()>& done) {
    timed_out = false;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(wait_ms) * 1000);
    pa_time_event* timer = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
          Impl* self = static_cast<Impl*>(data);
          self->timed_out = true;
          pa_threaded_mainloop_signal(self->loop, 0);
        },
        this);
    while (!done() && !timed_out) pa_threaded_mainloop_wait(loop);
    api->time_free(timer);
    return done();
  }

  // Runs an operation to its end; false when it did not end within `wait_ms`.
  bool Complete(pa_operation* operation, int64_t wait_ms) {
    if (operation == nullptr) return false;
    pa_operation_set_state_callback(
        operation, [](pa_operation*, void* data) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(data), 0); },
        loop);
    const bool ok = WaitFor(wait_ms, [&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!ok) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return ok;
  }

  static void OnStreamState(pa_stream* stream, void* data) {
    Source* s = static_cast<Source*>(data);
    Impl* self = s->owner;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !s->failed) {
      s->failed = true;
      std::lock_guard<std::mutex> lock(self->mutex);
      if (self->mixer && !self->finished) {
        self->mixer->End(s->index);
        // When the whole server went away, that is the one reason given.
        if (pa_context_get_state(self->context) == PA_CONTEXT_READY) {
          self->problems.push_back("the sound of " + s->label + " stopped: " + ContextError(self->context));
        }
      }
    }
    pa_threaded_mainloop_signal(self->loop, 0);
  }

  static void OnRead(pa_stream* stream, size_t, void* data) {
    Source* s = static_cast<Source*>(data);
    Impl* self = s->owner;
    const void* bytes = nullptr;
    size_t size = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &bytes, &size) == 0 && size > 0) {
      const int64_t frames = static_cast<int64_t>(size / (sizeof(float) * kSoundChannels));
      // The stream's latency reaches back to when the first unread frame, this block's first,
      // was taken. An output's monitor hands its sound over before the output plays it, and its
      // latency is negative: the block is placed when it is heard, as the pictures show what
      // is seen. Until the server has told the stream its timing, blocks cannot be placed.
      pa_usec_t latency_us = 0;
      int negative = 0;
      if (frames > 0 && pa_stream_get_latency(stream, &latency_us, &negative) == 0) {
        const int64_t latency_ns = static_cast<int64_t>(latency_us) * 1000 * (negative != 0 ? -1 : 1);
        const int64_t duration_ns = frames * 1000000000 / kSoundRate;
        // A block belongs to the recording when its middle does: a pause cuts between blocks.
        const std::optional<int64_t> middle = self->clock(latency_ns - duration_ns / 2);
        if (middle) {
          // A hole the server reports (no data) is silence.
          const float* samples = static_cast<const float*>(bytes);
          SoundBlock block = s->timeline->Add(samples, frames, *middle - duration_ns / 2);
          std::lock_guard<std::mutex> lock(self->mutex);
          if (!self->finished) self->mixer->Add(s->index, block);
        } else {
          s->timeline->Cut();  // a pause: what comes after it is placed afresh
        }
      }
      pa_stream_drop(stream);
    }
    pa_threaded_mainloop_signal(self->loop, 0);
  }

  static void OnContextState(pa_context* context, void* data) {
    Impl* self = static_cast<Impl*>(data);
    if (pa_context_get_state(context) == PA_CONTEXT_FAILED) {
      std::lock_guard<std::mutex> lock(self->mutex);
      if (self->mixer && !self->finished) {
        self->problems.push_back("the sound server went away: " + ContextError(context));
      }
    }
    pa_threaded_mainloop_signal(self->loop, 0);
  }

  // Starts the loop's thread; false when the library cannot.
  bool StartLoop() {
    loop = pa_threaded_mainloop_new();
    return loop != nullptr && pa_threaded_mainloop_start(loop) >= 0;
  }

  // Connects to the server, with the loop's lock held; an error text when none answers.
  std::string Connect(const std::string& server, int64_t wait_ms) {
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "kvrecorder");
    if (context == nullptr) return "the sound library could not start";
    pa_context_set_state_callback(context, OnContextState, this);
    if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return "no sound server: " + ContextError(context);
    }
    const bool answered = WaitFor(wait_ms, [&] {
      const pa_context_state_t state = pa_context_get_state(context);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!answered) return "the sound server did not answer within " + std::to_string(wait_ms) + " ms";
    if (pa_context_get_state(context) != PA_CONTEXT_READY) return "no sound server: " + ContextError(context);
    return {};
  }

  // The server's device for `choice` into `*device` and `*label`, or an error text.
  std::string Resolve(const SoundSourceChoice& choice, int64_t wait_ms, std::string* device, std::string* label) {
    struct Defaults {
      std::string sink;
      std::string source;
    } defaults;
    const bool answered = Complete(pa_context_get_server_info(
                                       context,
                                       [](pa_context*, const pa_server_info* info, void* data) {
                                         auto* d = static_cast<Defaults*>(data);
                                         if (info == nullptr) return;
                                         if (info->default_sink_name != nullptr) d->sink = info->default_sink_name;
                                         if (info->default_source_name != nullptr) {
                                           d->source = info->default_source_name;
                                         }
                                       },
                                       &defaults),
                                   wait_ms);
    if (!answered) return "the sound server did not answer";
    if (choice.kind == SoundSourceChoice::Kind::kOutputMonitor) {
      if (defaults.sink.empty()) return "the sound server has no output to take the computer's sound from";
      std::string monitor;
      Complete(pa_context_get_sink_info_by_name(
                   context, defaults.sink.c_str(),
                   [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                     if (eol == 0 && info != nullptr && info->monitor_source_name != nullptr) {
                       *static_cast<std::string*>(data) = info->monitor_source_name;
                     }
                   },
                   &monitor),
               wait_ms);
      if (monitor.empty()) return "the output " + defaults.sink + " has no monitor to record from";
      *device = monitor;
      *label = "the computer's sound (" + monitor + ")";
      return {};
    }
    if (choice.device.empty()) {
      if (defaults.source.empty()) return "the sound server has no input";
      *device = defaults.source;
      *label = "the input " + defaults.source;
      return {};
    }
    // A named input: its name on the server, or the description people see.
    std::vector<SourceInfo> inputs;
    Complete(pa_context_get_source_info_list(
                 context,
                 [](pa_context*, const pa_source_info* info, int eol, void* data) {
                   if (eol != 0 || info == nullptr) return;
                   static_cast<std::vector<SourceInfo>*>(data)->push_back(
                       {info->name, info->description != nullptr ? info->description : ""});
                 },
                 &inputs),
             wait_ms);
    for (const SourceInfo& input : inputs) {
      if (input.name == choice.device || input.description == choice.device) {
        *device = input.name;
        *label = "the input " + input.name;
        return {};
      }
    }
    return "there is no sound input named \"" + choice.device + "\"";
  }

  // Starts the record stream of `s`, with the loop's lock held; an error text when refused.
  std::string StartStream(Source& s, int64_t wait_ms) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kSoundRate, kSoundChannels};
    s.stream = pa_stream_new(context, "recording", &spec, nullptr);
    if (s.stream == nullptr) return ContextError(context);
    pa_stream_set_state_callback(s.stream, OnStreamState, &s);
    pa_stream_set_read_callback(s.stream, OnRead, &s);
    pa_buffer_attr attr{};
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUs, &spec));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                      PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_record(s.stream, s.device.c_str(), &attr, flags) < 0) return ContextError(context);
    const bool settled = WaitFor(wait_ms, [&] {
      const pa_stream_state_t state = pa_stream_get_state(s.stream);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) return "the sound server did not answer";
    if (pa_stream_get_state(s.stream) != PA_STREAM_READY) return ContextError(context);
    return {};
  }

  // Resolves and starts one chosen source; an error text when it cannot record.
  std::string AddSource(int index, const SoundSourceChoice& choice, bool correct_drift, int64_t wait_ms,
                        std::vector<std::string>* notes) {
    auto s = std::make_unique<Source>();
    s->owner = this;
    s->index = index;
    std::string error = Resolve(choice, wait_ms, &s->device, &s->label);
    if (!error.empty()) return error;
    for (const auto& other : sources) {
      // The default input can be the output's monitor itself: recorded twice, it would be twice
      // as loud.
      if (other->device == s->device) {
        notes->push_back(s->label + " is recorded already; it is mixed in once");
        return {};
      }
    }
    s->timeline = std::make_unique<SourceTimeline>(correct_drift);
    error = s->timeline->Open();
    if (!error.empty()) return error;
    sources.push_back(std::move(s));
    Source& added = *sources.back();
    error = StartStream(added, wait_ms);
    if (error.empty()) return {};
    error = "the recording of " + added.label + " did not start: " + error;
    CloseStream(added);
    sources.pop_back();
    return error;
  }
};

SoundCapture::SoundCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SoundCapture::~SoundCapture() = default;

SoundOpenResult SoundCapture::Open(const SoundCaptureOptions& options) {
  SoundOpenResult result;
  if (options.sources.empty()) {
    result.error = "no sound source is chosen";
    return result;
  }
  auto impl = std::make_unique<Impl>();
  impl->clock = options.clock;
  if (!impl->StartLoop()) {
    result.error = "the sound library could not start";
    return result;
  }
  pa_threaded_mainloop_lock(impl->loop);
  std::string error = impl->Connect(options.server, options.answer_wait_ms);
  std::vector<std::string> problems;
  if (!error.empty()) problems.push_back(error);
  {
    // Made first: a source's blocks come as soon as its stream runs. Each choice has its track;
    // one that does not record is ended at once, so it is never waited for.
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->mixer = std::make_unique<SoundMixer>(static_cast<int>(options.sources.size()), kMaxLagFrames);
  }
  for (size_t i = 0; error.empty() && i < options.sources.size(); ++i) {
    const size_t before = impl->sources.size();
    const std::string problem = impl->AddSource(static_cast<int>(i), options.sources[i], options.correct_drift,
                                                options.answer_wait_ms, &result.notes);
    if (!problem.empty()) problems.push_back(problem);
    if (impl->sources.size() == before) {
      std::lock_guard<std::mutex> lock(impl->mutex);
      impl->mixer->End(static_cast<int>(i));
    }
  }
  pa_threaded_mainloop_unlock(impl->loop);
  if (impl->sources.empty()) {
    for (const std::string& p : problems) result.error += (result.error.empty() ? "" : "; ") + p;
    return result;
  }
  // A mix that lost a source still records the others.
  result.notes.insert(result.notes.end(), problems.begin(), problems.end());
  result.capture.reset(new SoundCapture(std::move(impl)));
  return result;
}

std::string SoundCapture::Describe() const {
  std::string text;
  for (size_t i = 0; i < impl_->sources.size(); ++i) {
    if (i > 0) text += i + 1 == impl_->sources.size() ? " and " : ", ";
    text += impl_->sources[i]->label;
  }
  if (impl_->sources.size() > 1) text += ", mixed";
  return text;
}

SoundBlock SoundCapture::Take() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->finished) return {};
  return impl_->mixer->Take();
}

SoundBlock SoundCapture::Finish(int64_t end_ns, int64_t max_wait_ms) {
  const int64_t end = FramesOfNs(end_ns);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_wait_ms);
  // The last blocks before the stop reach us about one latency after it.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      if (impl_->finished) return {};
      SoundBlock taken = impl_->mixer->Take();
      if (!taken.samples.empty()) impl_->pending.push_back(std::move(taken));
      if (!impl_->pending.empty() && impl_->pending.back().End() >= end) break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pa_threaded_mainloop_lock(impl_->loop);
  for (auto& s : impl_->sources) Impl::CloseStream(*s);
  pa_threaded_mainloop_unlock(impl_->loop);

  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->finished = true;
  impl_->pending.push_back(impl_->mixer->Take(true));
  SoundBlock rest;
  for (const SoundBlock& b : impl_->pending) {
    if (b.samples.empty()) continue;
    if (rest.samples.empty()) rest.position = b.position;
    rest.samples.insert(rest.samples.end(), b.samples.begin(), b.samples.end());
  }
  impl_->pending.clear();
  if (rest.End() > end) {
    rest.samples.resize(static_cast<size_t>(std::max<int64_t>(end - rest.position, 0)) * kSoundChannels);
  }
  return rest;
}

std::string SoundCapture::Problem() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->problems.empty()) return {};
  std::string text = impl_->problems.front();
  impl_->problems.erase(impl_->problems.begin());
  return text;
}

std::vector<TimelineStats> SoundCapture::Stats() const {
  // The timelines belong to the loop's thread.
  pa_threaded_mainloop_lock(impl_->loop);
  std::vector<TimelineStats> stats;
  for (const auto& s : impl_->sources) stats.push_back(s->timeline->Stats());
  pa_threaded_mainloop_unlock(impl_->loop);
  return stats;
}

}  // namespace kvrec
