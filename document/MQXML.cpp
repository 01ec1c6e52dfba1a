#include "document/MQXML.h"

TMQXML* ActiveDocument = nullptr;
