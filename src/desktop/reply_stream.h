// A reply body handed to WebKit before all of it is made: the bytes in
// hand are read at once, a read past them waits (without holding any
// thread) until more is added or the body ends. A lesson's first part thus
// reaches the page while the core still makes its later pages.
//
// The stream is fed on the thread whose main context reads it (the
// window's); it may be made, and given its first bytes, on any thread
// before it is shared. A reader that goes away (the page left, its process
// ended) closes or drops it; whatever is added after that is let go.
#pragma once

#include <gio/gio.h>

#include <string>

#include "desktop/gobject_ptr.h"

namespace vellora::gtk {

// A new stream holding `first`, open for more.
GObjectPtr<GInputStream> reply_stream_new(std::string first);

// More bytes, after those already added.
void reply_stream_add(GInputStream* stream, std::string bytes);

// How the body ends: whole, read to its end like any other; or cut short,
// when its reader gets an error after the bytes before it, never an end
// that looks whole.
enum class ReplyEnd { Whole, Cut };
void reply_stream_end(GInputStream* stream, ReplyEnd end);

}  // namespace vellora::gtk
