#include "coderules/rule_set.h"

#include <atomic>
#include <new>

#include "base/thread_annotations.h"
#include "base/tls_model.h"
#include "log/log.h"
#include "platform/thread_exit.h"

namespace zarv {

// Bumped under publishMutex with every publish.
std::atomic<uint64_t> g_rulesGeneration{1};

namespace {

struct ProcessRules {
  Mutex loadMutex;     // one load at a time
  Mutex publishMutex;  // held for a pointer copy only
  std::shared_ptr<const RuleSnapshot> current GUARDED_BY(publishMutex);
  // No rules; for a thread that has no cache.
  std::shared_ptr<const RuleSnapshot> none GUARDED_BY(publishMutex);
};

std::shared_ptr<const RuleSnapshot> EmptySnapshot() {
  auto snapshot = std::make_shared<RuleSnapshot>();
  snapshot->rules = std::make_unique<CodeRule>();
  return snapshot;
}

// In static storage and never destroyed: decoders on threads that outlive
// static destruction may still ask. What it holds on the heap is given back at
// unload (ReleaseProcessRules) and made again when asked for after that.
ProcessRules& Process() {
  alignas(ProcessRules) static unsigned char storage[sizeof(ProcessRules)];
  static ProcessRules* const rules = new (storage) ProcessRules;
  return *rules;
}

// p.current, made when there is none yet.
const std::shared_ptr<const RuleSnapshot>& CurrentLocked(ProcessRules& p) REQUIRES(p.publishMutex) {
  if (!p.current) p.current = EmptySnapshot();
  return p.current;
}

std::shared_ptr<const RuleSnapshot> Published(ProcessRules& p) EXCLUDES(p.publishMutex) {
  MutexLock lock(p.publishMutex);
  return CurrentLocked(p);
}

const RuleSnapshot& NoRules(ProcessRules& p) EXCLUDES(p.publishMutex) {
  MutexLock lock(p.publishMutex);
  if (!p.none) p.none = EmptySnapshot();
  return *p.none;
}

void Publish(ProcessRules& p, std::shared_ptr<const RuleSnapshot> next) REQUIRES(p.loadMutex)
    EXCLUDES(p.publishMutex) {
  std::shared_ptr<const RuleSnapshot> old;
  {
    MutexLock lock(p.publishMutex);
    old = std::move(p.current);
    p.current = std::move(next);
    g_rulesGeneration.fetch_add(1, std::memory_order_release);
  }
  // old (if this was its last holder) is freed here, outside the lock.
}

struct ThreadCache {
  uint64_t generation = 0;
  std::shared_ptr<const RuleSnapshot> snapshot;
};

// Initial-exec: read on every factor lookup. The cache itself is on the heap,
// given back by the platform when the thread ends.
ZARV_TLS_INITIAL_EXEC thread_local ThreadCache* t_cache = nullptr;

void FreeThreadCache(void* cache) {
  if (t_cache == cache) t_cache = nullptr;
  delete static_cast<ThreadCache*>(cache);
}

// Without a cache of its own (no memory) a thread reads rules as they were
// before any load: the built-in factors.
ThreadCache* CacheOfThisThread() {
  if (t_cache != nullptr) return t_cache;
  auto* cache = new (std::nothrow) ThreadCache;
  if (cache == nullptr) return nullptr;
  if (!platform::ReleaseAtThreadExit(&FreeThreadCache, cache)) {
    delete cache;
    return nullptr;
  }
  t_cache = cache;
  return cache;
}

}  // namespace

const RuleSnapshot& CurrentRules(uint64_t* generation) {
  ThreadCache* own = CacheOfThisThread();
  if (own == nullptr) {
    if (generation != nullptr) *generation = 0;
    return NoRules(Process());
  }
  ThreadCache& cache = *own;
  // A thread's first call always gets here (its cache starts at 0), so Process() has made the set.
  if (cache.generation != g_rulesGeneration.load(std::memory_order_acquire)) {
    ProcessRules& p = Process();
    MutexLock lock(p.publishMutex);
    cache.snapshot = CurrentLocked(p);
    cache.generation = g_rulesGeneration.load(std::memory_order_relaxed);
  }
  if (generation != nullptr) *generation = cache.generation;
  return *cache.snapshot;
}

int32_t LoadRules(const char* text, size_t length) {
  ProcessRules& p = Process();
  MutexLock load(p.loadMutex);
  try {
    std::shared_ptr<const RuleSnapshot> base = Published(p);
    std::unique_ptr<CodeRule> next = base->rules->Clone();
    const int32_t r = next->Load(text, length);
    if (r == -4) {
      ZLOG_ERROR(
          "LoadRules: the rules would pass %zu cells; the stream is refused and the previous rules stay",
          kMaxRuleCells);
      return r;
    }
    if (r == -3) return r;  // half-built: keep what was there
    auto snapshot = std::make_shared<RuleSnapshot>();
    snapshot->rules = std::move(next);
    snapshot->loaded = (r == 0);
    Publish(p, std::move(snapshot));
    return r;
  } catch (const std::bad_alloc&) {
    ZLOG_ERROR("LoadRules: out of memory");
    return -3;
  }
}

bool RulesLoaded() { return CurrentRules().loaded; }

bool ReleaseProcessRules() {
  ProcessRules& p = Process();
  // A load still running (a thread the unload could not wait for) keeps them.
  if (!p.loadMutex.try_lock()) return false;
  {
    std::shared_ptr<const RuleSnapshot> current;
    std::shared_ptr<const RuleSnapshot> none;
    {
      MutexLock lock(p.publishMutex);
      current = std::move(p.current);
      none = std::move(p.none);
      // A thread asking after this starts from empty rules again.
      g_rulesGeneration.fetch_add(1, std::memory_order_release);
    }
    // Freed here, outside the publish lock, unless a thread's cache still holds one.
  }
  p.loadMutex.unlock();
  return true;
}

void ResetRulesForTesting() {
  ProcessRules& p = Process();
  MutexLock load(p.loadMutex);
  Publish(p, EmptySnapshot());
}

}  // namespace zarv
