#pragma once

namespace Host {

class Channel;

/// The agent's process: resumes the switch of the open state directory, answers once that has
/// settled, and then answers each request. It ends with status 0 only when the agent asks for a
/// restart.
[[noreturn]] void runWorker(Channel& supervisor, bool withAgent);

/// A process started ahead of the next restart, while the agent's process runs. It makes the heap
/// ready that the supervisor asks for, so that the next start finds its pages mapped and cleared,
/// and becomes the agent's process when told. It ends when the supervisor goes.
[[noreturn]] void runStandby(Channel& supervisor);

}  // namespace Host
