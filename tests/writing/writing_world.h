#pragma once

#include "model/app_model.h"
#include "platform/errors.h"

#include <QTest>

#include "async_wait.h"
#include "fake_quorvel_service.h"
#include "test_environment.h"

#include <memory>

//! A temporary world, the fake service and a model pointed at it; logIn() makes the model logged in.
struct WritingWorld
{
    std::unique_ptr<TestEnvironment> env = std::make_unique<TestEnvironment>();
    std::unique_ptr<FakeQuorvelService> service = std::make_unique<FakeQuorvelService>();
    std::unique_ptr<AppModel> model;

    //! Listens and builds the model; false when the fake cannot listen.
    bool start()
    {
        if (!service->listen())
            return false;
        env->env.serviceOrigin = service->origin();
        service->balance = 100;
        model = std::make_unique<AppModel>(env->env);
        return QTest::qWaitFor([this] { return !model->checkingSession(); });
    }

    //! A token the service knows, taken up by the model as a login would.
    QString logIn(const QString& email = QStringLiteral("op@example.com"))
    {
        const QString token = service->issueToken();
        model->loginEmail = email;
        model->apiKey = token;
        model->isAuthenticated = true;
        return token;
    }

    QList<FakeRequest> requestsTo(const QString& path) const { return service->http().requestsTo(path); }

    //! Logs out and waits for the polling loop to end, so no request outlives the model.
    void endPolling()
    {
        if (!model)
            return;
        model->isAuthenticated = false;
        QTRY_VERIFY_WITH_TIMEOUT(!model->recordPollingStarted(), 20'000);
    }
};
