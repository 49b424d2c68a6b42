// The host's byte order, for the reader and the writer: WAV samples are
// little-endian, and where the host stores them the same way they are
// copied as they lie instead of assembled byte by byte.
#pragma once

#if (defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) || defined(_WIN32)
#define WAV_LITTLE_ENDIAN 1
#else
#define WAV_LITTLE_ENDIAN 0
#endif
