#include "model/app_model.h"

AppModel::AppModel(AppEnvironment environment, QObject* parent)
    : ModelObject(parent)
    , m_env(std::move(environment))
{
}

AppModel::~AppModel() = default;
