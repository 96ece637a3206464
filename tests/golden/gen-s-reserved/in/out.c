//
//                  W A R N I N G:  DO NOT MANUALLY MODIFY THIS FILE
// an earlier table
