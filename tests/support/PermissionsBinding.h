#pragma once
// Runs a piece of a test where file permissions bind. Root writes whatever
// the permissions say, and CI runs the tests as root: there the piece runs
// in a child process that has become the unprivileged "nobody" first, so
// every folder it uses must be open to others.
#include "ChildProcess.h"

// What went wrong ("" when nothing did).
inline std::string WithPermissionsBinding(const std::function<std::string()>& body) {
    if (::geteuid() != 0)
        return body();
    return InChildProcess([&]() -> std::string {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return "could not become nobody";
        return body();
    });
}
