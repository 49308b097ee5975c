// How the process's allocator treats the buffers of large documents.
#pragma once

namespace vellora {

// Keeps buffers of up to 32 MiB in the allocator's own heap, and up to
// 64 MiB of freed heap mapped, between commands. Opening or saving a lesson
// goes through a few buffers the size of the document; by default each one
// past a small threshold is mapped fresh and handed back when freed, so
// every open touched new pages again, and on a virtual machine those page
// faults cost more than reading and parsing the document (a 1 MB lesson
// opened in 37 ms, against 10 ms with its buffers kept). These are the
// ceilings the allocator would reach on its own after the first large
// document; setting them at once also holds them there. Safe to call more
// than once.
void keep_document_buffers_mapped();

}  // namespace vellora
