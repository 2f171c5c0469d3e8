#include "bench/bench_child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

extern char** environ;

namespace vorsa::bench {

double seconds(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            out.push_back(line);
    return out;
}

namespace {

ChildResult spawnAndWait(const std::vector<std::string>& args, const std::string& stdoutPath) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    ChildResult r;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        return r;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.maxRssKb = usage.ru_maxrss;
    r.sysSeconds = seconds(usage.ru_stime);
    r.cpuSeconds = seconds(usage.ru_utime) + r.sysSeconds;
    return r;
}

int g_toSpawner = -1;
int g_fromSpawner = -1;

bool writeAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool readAll(int fd, void* data, std::size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool sendStrings(int fd, const std::vector<std::string>& strings) {
    const std::uint32_t count = static_cast<std::uint32_t>(strings.size());
    if (!writeAll(fd, &count, sizeof count))
        return false;
    for (const std::string& s : strings) {
        const std::uint32_t n = static_cast<std::uint32_t>(s.size());
        if (!writeAll(fd, &n, sizeof n) || !writeAll(fd, s.data(), n))
            return false;
    }
    return true;
}

bool receiveStrings(int fd, std::vector<std::string>& strings) {
    std::uint32_t count = 0;
    if (!readAll(fd, &count, sizeof count))
        return false;
    strings.assign(count, std::string());
    for (std::string& s : strings) {
        std::uint32_t n = 0;
        if (!readAll(fd, &n, sizeof n))
            return false;
        s.resize(n);
        if (!readAll(fd, s.data(), n))
            return false;
    }
    return true;
}

}  // namespace

// Request: stdout path, VORSA_HOSTS, argv...; answer: a ChildResult.
void startSpawner() {
    int request[2], answer[2];
    if (pipe2(request, O_CLOEXEC) != 0 || pipe2(answer, O_CLOEXEC) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(request[1]);
        ::close(answer[0]);
        std::vector<std::string> strings;
        while (receiveStrings(request[0], strings) && strings.size() >= 3) {
            ::setenv("VORSA_HOSTS", strings[1].c_str(), 1);
            const ChildResult r = spawnAndWait(
                std::vector<std::string>(strings.begin() + 2, strings.end()), strings[0]);
            if (!writeAll(answer[1], &r, sizeof r))
                break;
        }
        _exit(0);
    }
    ::close(request[0]);
    ::close(answer[1]);
    if (pid > 0) {
        g_toSpawner = request[1];
        g_fromSpawner = answer[0];
    }
}

ChildResult runChild(std::vector<std::string> args, const std::string& stdoutPath) {
    if (const char* wrap = std::getenv("BENCH_CLI_WRAP")) {
        std::vector<std::string> words;
        std::string word;
        for (const char* c = wrap;; ++c) {
            if (*c == ' ' || *c == '\0') {
                if (!word.empty())
                    words.push_back(word);
                word.clear();
                if (*c == '\0')
                    break;
            } else {
                word += *c;
            }
        }
        args.insert(args.begin(), words.begin(), words.end());
        if (!args.empty() && args.front().find('/') == std::string::npos)
            args.front() = "/usr/bin/" + args.front();
    }
    if (g_toSpawner < 0)
        return spawnAndWait(args, stdoutPath);
    const char* hosts = std::getenv("VORSA_HOSTS");
    std::vector<std::string> request = {stdoutPath, hosts ? hosts : ""};
    request.insert(request.end(), args.begin(), args.end());
    ChildResult r;
    if (!sendStrings(g_toSpawner, request) || !readAll(g_fromSpawner, &r, sizeof r))
        std::fprintf(stderr, "bench: the spawner is gone\n");
    return r;
}

}  // namespace vorsa::bench
