#pragma once

#include "ui/Main.h"
