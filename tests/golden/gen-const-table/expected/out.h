//
//                  W A R N I N G:  DO NOT MANUALLY MODIFY THIS FILE
//
// Declares the tag table in out.c, generated from main.tdl.

#ifndef TDL2TAGS_MTDL_MSG_H
#define TDL2TAGS_MTDL_MSG_H

#include "tdl-lib.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const struct stdl_tag_info mtdl_msg[];

// Rows of the table before its end marker.
enum { mtdl_msg_ROWS = 7 };

#ifdef __cplusplus
}
#endif

#endif  // TDL2TAGS_MTDL_MSG_H
