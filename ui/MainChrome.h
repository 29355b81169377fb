#pragma once

class TFormMain;

// Builds the main window's chrome: its commands, menus, tool bars, status panels and paging keys.
class MainChrome
{
public:
    static void createActions(TFormMain& w);
    static void createFindActions(TFormMain& w);
    static void createMenus(TFormMain& w);
    static void createToolBars(TFormMain& w);
    static void createStatusBar(TFormMain& w);
    static void createScrollKeys(TFormMain& w);
};
