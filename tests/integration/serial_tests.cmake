# Included by ctest after the discovered cases of integration_tests.
set_tests_properties(BrowserServicesChromiumProgram.DownloadsLandInTheContextsFolderUnderSafeNamesWithoutReplacing
                     BrowserServicesChromiumProgram.TabDownloadsGoToTheUsersDownloadFolder
                     PROPERTIES RUN_SERIAL TRUE)
