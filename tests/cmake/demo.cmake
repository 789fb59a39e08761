# The demo's script against its own server, without a display.
add_test(NAME integration.demo_news
         COMMAND ${PROJECT_SOURCE_DIR}/tests/integration/demo_news_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(integration.demo_news PROPERTIES LABELS integration TIMEOUT 180)
