// A producer waiting for a reader: a child process blocked opening a FIFO
// for writing, which any open of the FIFO for reading lets through.
#ifndef FIFO_WRITER_H
#define FIFO_WRITER_H

#include <string>
#include <sys/types.h>

struct FifoWriter {
    pid_t pid = -1;
    bool waiting = false;   // the child was seen blocked in its open

    // Starts the child and returns once it waits in its open of fifo (or
    // after a long while, waiting then false).
    explicit FifoWriter(const std::string &fifo);
    ~FifoWriter();
    FifoWriter(const FifoWriter &) = delete;
    FifoWriter &operator=(const FifoWriter &) = delete;

    // Whether its open went through: the child is interrupted, which ends an
    // open still waiting but not one already let through, and reaped.
    bool released();
};

#endif
