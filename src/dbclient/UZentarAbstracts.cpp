#include "dbclient/UZentarAbstracts.h"

#include <algorithm>

std::string TSharedText::Get() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_text;
}

void TSharedText::Set(std::string text) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_text = std::move(text);
}

TZentarClientConnectionFactory::~TZentarClientConnectionFactory() {
    SetEnumerator(nullptr);
}

void TZentarClientConnectionFactory::SetEnumerator(TZentarClientFactoryEnumerator* enumerator) {
    if (enumerator == m_enumerator || enumerator == this) {
        return;
    }
    if (m_enumerator) {
        m_enumerator->RemoveFactory(this);
    }
    m_enumerator = enumerator;
    if (m_enumerator) {
        m_enumerator->AddFactory(this);
    }
}

TZentarClientFactoryEnumerator::~TZentarClientFactoryEnumerator() {
    for (auto* factory : Factories()) {
        factory->m_enumerator = nullptr;
    }
}

std::vector<TZentarClientConnectionFactory*> TZentarClientFactoryEnumerator::Factories() const {
    std::lock_guard<std::mutex> guard(m_listLock);
    return m_factories;
}

std::unique_ptr<TZentarAbstractConnection> TZentarClientFactoryEnumerator::CreateConnection() {
    SetLastError(EmptyListError);
    for (auto* factory : Factories()) {
        auto connection = factory->CreateConnection();
        SetLastError(factory->LastError());
        if (connection) {
            return connection;
        }
    }
    return nullptr;
}

void TZentarClientFactoryEnumerator::AddFactory(TZentarClientConnectionFactory* factory) {
    std::lock_guard<std::mutex> guard(m_listLock);
    auto pos = std::find_if(m_factories.begin(), m_factories.end(), [factory](TZentarClientConnectionFactory* f) {
        return f->Priority() < factory->Priority();
    });
    m_factories.insert(pos, factory);
}

void TZentarClientFactoryEnumerator::RemoveFactory(TZentarClientConnectionFactory* factory) {
    std::lock_guard<std::mutex> guard(m_listLock);
    m_factories.erase(std::remove(m_factories.begin(), m_factories.end(), factory), m_factories.end());
}
