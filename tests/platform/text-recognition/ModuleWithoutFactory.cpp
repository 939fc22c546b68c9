// A loadable module that exports no engine factory, for TesseractModuleEngineTest.
extern "C" int vantorel_test_module_without_factory()
{
    return 0;
}
