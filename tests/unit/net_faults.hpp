// The host lookups and socket reads of the code under test, steered by a test. The unit tests
// are linked with getaddrinfo and recvmsg wrapped (see CMakeLists.txt); each goes on to the
// system as it was made unless a test has set a fault for it. No name is ever sent to a DNS
// server this way: a name the test gives is answered here, from numeric addresses alone.
#pragma once

#include <string>
#include <vector>

namespace kronlog::test {

// What a datagram read gives as its control messages, in place of the kernel's.
enum class arrival_stamp {
    kernel,        // the kernel's own, untouched
    none,          // no control message at all, as a socket that stamps nothing gives
    timestamping,  // one SCM_TIMESTAMPING message, its software stamp (the first of three) set
    timestampns,   // one SCM_TIMESTAMPNS message
};

struct host_answer {
    std::string host;
    std::vector<std::string> addresses;  // numeric, in the order the lookup gives them
    int error = 0;                       // with no address: the lookup's EAI_ code
};

struct net_faults {
    // Hosts the lookup answers as the test says; any other goes on to the system.
    std::vector<host_answer> hosts;
    // The kernel's departure stamps never come: a read of a socket's error queue finds it
    // empty, whatever was there being taken away unseen.
    bool no_departure_stamps = false;
    arrival_stamp arrival = arrival_stamp::kernel;
    // The crafted arrival stamp: the kernel's realtime clock at the read, plus this.
    long long arrival_late_ns = 0;
};

// The faults in force. A net_faults_scope clears them when it begins and when it ends.
net_faults& net();

class net_faults_scope {
public:
    net_faults_scope() { net() = {}; }
    ~net_faults_scope() { net() = {}; }
    net_faults_scope(const net_faults_scope&) = delete;
    net_faults_scope& operator=(const net_faults_scope&) = delete;
    net_faults* operator->() const { return &net(); }
};

}  // namespace kronlog::test
