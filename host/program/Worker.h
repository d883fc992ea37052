#pragma once

namespace Host {

class Channel;

/// The agent's process: resumes the switch of the open state directory, answers once that has
/// settled, and then answers each request. It ends with status 0 only when the agent asks for a
/// restart.
[[noreturn]] void runWorker(Channel& supervisor, bool withAgent);

}  // namespace Host
