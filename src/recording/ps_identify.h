// Telling a file that is not a recording of this format from one that is
// damaged or missing, so that a failed open can say what to do: a video
// file of another kind, or a program stream written by another tool, is
// made into a recording by importing it.
//
// Threading: the query shares no state; call it from any thread.
#ifndef QUORVANE_RECORDING_PS_IDENTIFY_H_
#define QUORVANE_RECORDING_PS_IDENTIFY_H_

#include <string>

namespace norv {

enum class PSForeignKind {
  // The data file reads like a recording of this format, or cannot be read
  // at all (missing, no permission): the reader's own code tells more.
  kNone,
  // The data file is empty or does not begin with an MPEG start code
  // (00 00 01): an MP4, Matroska, AVI or other container.
  kNotProgramStream,
  // A program stream without the index file beside it (path + "i").
  // Recordings of this format always have one; other tools write none.
  kNoIndexFile,
};

// Looks at the first bytes of the data file at `path` and for its index
// file.  Meant for after CPSFile::OpenForReading (or reading the stream
// headers) failed: a recording that merely lost its index file reads
// without it and never gets here.
PSForeignKind IdentifyForeignFile(const std::string& path);

}  // namespace norv

#endif  // QUORVANE_RECORDING_PS_IDENTIFY_H_
