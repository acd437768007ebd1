/*
 * Hands SplitCliMain to the platform's console entry macro; it holds no logic.
 */
#include "cli/split_cli.h"
#include "platform/console.h"

KESTROVA_CONSOLE_MAIN(SplitCliMain)
