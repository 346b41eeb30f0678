#include "host/content_plugin.h"
