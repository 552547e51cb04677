// Who holds the engine. Its state (blocks, files, the application, the data file) is one per
// process, so at most one benchmark's store can stand on it at a time. A case that needs a
// store takes it through hold_engine, which first closes whatever store held the engine; a case
// that resets engine state itself lets the holder go first (release_engine). So each case sets
// up what it needs and none depends on which cases ran before it, or in what order.
#pragma once

#include <memory>

namespace z5::bench {

// A store that stands on the engine's state; closing it (its destructor) gives the state up.
class EngineHolder {
 public:
  EngineHolder() = default;
  virtual ~EngineHolder() = default;
  EngineHolder(const EngineHolder&) = delete;
  EngineHolder& operator=(const EngineHolder&) = delete;
};

namespace holder_detail {
// Never destroyed: a store still open at exit must not reach into engine state that may
// already be gone.
inline std::unique_ptr<EngineHolder>& held() {
  static auto* h = new std::unique_ptr<EngineHolder>;
  return *h;
}
}  // namespace holder_detail

// The store of kind T that holds the engine now; nullptr when none does or another kind does.
template <class T>
T* engine_holder() {
  return dynamic_cast<T*>(holder_detail::held().get());
}

// Closes the store that held the engine, then makes a T, which holds it from now on.
template <class T>
T& hold_engine() {
  holder_detail::held().reset();
  auto made = std::make_unique<T>();
  T& store = *made;
  holder_detail::held() = std::move(made);
  return store;
}

// Closes the store that held the engine, if any: the next case starts from no store.
inline void release_engine() { holder_detail::held().reset(); }

}  // namespace z5::bench
